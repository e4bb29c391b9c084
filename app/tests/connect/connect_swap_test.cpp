// A configuration file's name swapped under a running writer, as another local user could do in
// a folder they share with it: a pipe put in the file's place must never block a write. The
// writes run in a child, so that one that blocks for ever is killed instead of hanging the suite.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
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

  const testing::ChildReport child = testing::report_of_child([&] {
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
    return report;
  });
  ASSERT_TRUE(child.ended) << "a write never returned";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(child.text, "done");
}

} // namespace
} // namespace vt
