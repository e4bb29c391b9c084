// Work handed to the event-loop thread from another thread while no loop runs (the moment
// between the loop's end and stop()): it waits in the queue and is released by stop(); it
// never runs on the caller's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <glib.h>

#include "shell/gtk/main_thread.hpp"

namespace vt::shell::gtk {
namespace {

using namespace std::chrono_literals;

TEST(ShellHelpers, MainThreadTaskWaitsForTheLoopWhenNoLoopRuns) {
  // Kept when the caller hangs: a deadlocked thread still holds the object's lock.
  auto* main = new MainThread;
  main->start();
  struct Outcome {
    std::atomic<bool> ran{false}, returned{false};
    std::optional<std::thread::id> ran_on;
    std::optional<std::string> error;
  };
  auto out = std::make_shared<Outcome>();
  std::thread caller([main, out] {
    Status s = main->run_and_wait([out] {
      out->ran_on = std::this_thread::get_id();
      out->ran = true;
    });
    if (!s)
      out->error = s.error();
    out->returned = true;
  });

  // The task is queued on the default context, not run by the caller.
  bool queued = false;
  for (int i = 0; i < 200 && !queued && !out->returned; ++i) {
    queued = g_main_context_pending(nullptr) != FALSE;
    if (!queued)
      std::this_thread::sleep_for(10ms);
  }
  if (!queued) {
    caller.detach();
    FAIL() << "the task did not wait for the loop (ran: " << out->ran << ")";
  }
  EXPECT_FALSE(out->ran);

  // The loop has ended for good: the caller is released with an error, the task never runs.
  main->stop();
  caller.join();
  EXPECT_FALSE(out->ran);
  EXPECT_EQ(out->error, std::optional<std::string>("the event loop is not running"));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(out->ran);
  delete main;
}

} // namespace
} // namespace vt::shell::gtk
