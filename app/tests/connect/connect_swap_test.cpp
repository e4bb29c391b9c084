// A configuration file's name swapped under a running writer, as another local user could do in
// a folder they share with it: a pipe put in the file's place must never block a write. The
// writes run in a child, so that one that blocks for ever is killed instead of hanging the suite.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "connect/connect.hpp"
#include "connect_fixture.hpp"

namespace vt {
namespace {

class ConfigSwap : public testing::TempFolderTest<> {};

TEST_F(ConfigSwap, APipeSwappedInNeverBlocksAWrite) {
  constexpr int kWrites = 300;
  const std::string file = path("settings.json");
  testing::write_bytes(file, "{}");

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    const std::string refused = "io " + file + ": not a regular file";
    std::atomic<bool> stop{false};
    const std::string plain = path("plain.json");
    testing::write_bytes(plain, "{}");
    // Renames a pipe and a regular file over the name in turn, each made afresh.
    std::thread swapper([&] {
      const std::string made = path("swap");
      for (unsigned i = 0; !stop; ++i) {
        const bool ok = i % 2 == 0 ? ::mkfifo(made.c_str(), 0600) == 0
                                   : ::link(plain.c_str(), made.c_str()) == 0;
        if (ok)
          ::rename(made.c_str(), file.c_str());
      }
    });
    std::string report = "done";
    // A refused write is over at once, so only those that get through are counted: the swaps
    // go on under every one of them.
    for (int written = 0, calls = 0; written < kWrites && calls < 100 * kWrites; ++calls) {
      auto r = app::write_client_config(file, "k", "s", json::Value(calls));
      if (r) {
        ++written;
      } else if (r.error().display() != refused) { // the pipe is refused; anything else is not
        report = r.error().display();
        break;
      }
    }
    stop = true;
    swapper.join();
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);

  // Not a measure of speed: a bound far beyond any run, after which a write is taken to be stuck.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string got;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0)
      continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0)
      got.append(buf, static_cast<std::size_t>(n));
    else
      ended = true;
  }
  ::close(out[0]);
  if (!ended)
    ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(ended) << "a write never returned";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "done");
}

} // namespace
} // namespace vt
