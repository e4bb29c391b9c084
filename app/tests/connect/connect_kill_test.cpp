// A writer killed at any moment leaves the configuration file either as it was or as the
// new text, never half written: a child rewrites the file in a loop and is killed at random
// moments, and the file must parse as one of the two versions every time. Each child starts
// where the last one was killed, so the temporary file a killed writer leaves behind must not
// stop the next one.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "connect/connect.hpp"
#include "connect_fixture.hpp"
#include "json/reader.hpp"

namespace vt {
namespace {

class ConfigKill : public testing::TempFolderTest<> {};

TEST_F(ConfigKill, AKilledWriterNeverLeavesAPartialFile) {
  const std::string file = path("settings.json");

  // Two large entries, so that a rewrite spends a while writing and flushing.
  const json::Value entries[2] = {
      json::Object{{"blob", std::string(256 * 1024, 'a')}, {"v", 0}},
      json::Object{{"blob", std::string(300 * 1024, 'b')}, {"v", 1}},
  };
  ASSERT_TRUE(app::write_client_config(file, "k", "s", entries[0]).ok());

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  for (; rounds < 40 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      const char go = 'g';
      (void)!::write(ready[1], &go, 1);
      for (unsigned i = 1; i < 100000; ++i) {
        if (!app::write_client_config(file, "k", "s", entries[i % 2]).ok())
          ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << status;

    auto root = json::parse(testing::read_bytes(file));
    ASSERT_TRUE(root.ok()) << "round " << rounds << ": " << root.error();
    const json::Value* stored = root->find("k") ? root->find("k")->find("s") : nullptr;
    ASSERT_NE(stored, nullptr) << "round " << rounds;
    EXPECT_TRUE(*stored == entries[0] || *stored == entries[1]) << "round " << rounds;
  }
  EXPECT_GT(rounds, 0);
}

} // namespace
} // namespace vt
