// The refresh thread: its period, the order of sleep and pass, and its end with the
// application. One test drives the sleeps itself, so the order is exact; one runs the
// thread that setup_tray starts with a short period.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tray/tray_setup.hpp"
#include "tray_fixture.hpp"

namespace vt::tray {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// A sleep that returns only when the test lets it, recording what each call asked for and
// how the tray looked at that moment.
class ScriptedSleep {
public:
  struct Call {
    std::chrono::milliseconds period;
    std::size_t menu_changes;
    std::string tooltip;
  };

  explicit ScriptedSleep(const std::shared_ptr<shell::headless::HeadlessApp>& app) : app_(app) {}

  TraySleep function() {
    return [this](std::chrono::milliseconds period) {
      std::unique_lock<std::mutex> l(mutex_);
      Call call{period, 0, {}};
      if (auto app = app_.lock()) {
        if (auto t = app->tray_state(kTrayId)) {
          call.menu_changes = t->menu_changes;
          call.tooltip = t->settings.tooltip;
        }
      }
      calls_.push_back(call);
      cv_.notify_all();
      cv_.wait(l, [&] { return open_ || wakes_ > 0; });
      if (wakes_ > 0)
        --wakes_;
    };
  }

  // Waits until the sleep has been called `n` times; the calls so far.
  std::vector<Call> wait_for_calls(std::size_t n) {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait_for(l, 10s, [&] { return calls_.size() >= n; });
    return calls_;
  }
  void wake() {
    std::lock_guard<std::mutex> l(mutex_);
    ++wakes_;
    cv_.notify_all();
  }
  // Every sleep returns at once from now on.
  void open() {
    std::lock_guard<std::mutex> l(mutex_);
    open_ = true;
    cv_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::weak_ptr<shell::headless::HeadlessApp> app_;
  std::vector<Call> calls_;
  int wakes_ = 0;
  bool open_ = false;
};

class TrayRefresher : public TrayTest {};

TEST_F(TrayRefresher, SleepsOnePeriodBeforeEachPassAndEndsWithTheApp) {
  make_main();
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  // The thread owns what it uses, so a thread that fails to end can be left behind.
  auto sleep = std::make_shared<ScriptedSleep>(app);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<shell::App> weak = app;
  std::thread refresher([sleep, ended, weak] {
    tray_tooltip_refresher(weak, 250ms, sleep->function());
    *ended = true;
  });
  // Ends the thread whatever the test's outcome: without the application it returns.
  struct Stop {
    std::shared_ptr<shell::headless::HeadlessApp>& app;
    ScriptedSleep& sleep;
    std::atomic<bool>& ended;
    std::thread& thread;
    ~Stop() {
      sleep.open();
      app.reset();
      if (wait_until([&] { return ended.load(); }))
        thread.join();
      else
        thread.detach();
    }
  } stop{app, *sleep, *ended, refresher};

  // The first thing the thread does is sleep one period: no pass before it.
  auto calls = sleep->wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].period, 250ms);
  EXPECT_EQ(calls[0].menu_changes, 0u);

  // A change pushed meanwhile shows at the pass that follows the sleep.
  TRAY_PENDING_COUNT.store(3);
  tray_set_pending_items(parse_array(elements(1)));
  TRAY_PENDING_COUNT.store(3);
  EXPECT_EQ(app->tray_state(kTrayId)->settings.menu.items[3].id, "empty") << "not at once";
  sleep->wake();
  calls = sleep->wait_for_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].period, 250ms);
  EXPECT_EQ(calls[1].menu_changes, 1u);
  EXPECT_EQ(calls[1].tooltip, "Vantrel Desktop · 3 pending approvals");
  EXPECT_EQ(app->tray_state(kTrayId)->settings.menu.items[3].id, "pend-0");

  tray_set_pending_items(parse_array(elements(2)));
  sleep->wake();
  calls = sleep->wait_for_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].period, 250ms);
  EXPECT_EQ(calls[2].menu_changes, 2u);
  EXPECT_EQ(calls[2].tooltip, "Vantrel Desktop · 2 pending approvals");
  EXPECT_EQ(app->tray_state(kTrayId)->settings.menu.items[4].id, "pend-1");

  // Once the application is gone the thread ends at the end of its sleep.
  EXPECT_FALSE(*ended);
  app.reset();
  sleep->wake();
  EXPECT_TRUE(wait_until([&] { return ended->load(); })) << "the thread outlived the app";
}

TEST_F(TrayRefresher, SetupStartsTheThreadWithItsPeriodAndTheThreadDoesNotKeepTheApp) {
  make_main();
  ASSERT_TRUE(setup_tray(*app, 40ms).ok());
  TRAY_PENDING_COUNT.store(2);
  tray_set_pending_items(parse_array(elements(2)));
  // A few passes come well within the limit; with the product's 6 s they could not.
  EXPECT_TRUE(wait_until([&] { return app->tray_state(kTrayId)->menu_changes >= 3; }, 4s))
      << "passes: " << app->tray_state(kTrayId)->menu_changes;
  auto t = app->tray_state(kTrayId);
  EXPECT_EQ(t->settings.tooltip, "Vantrel Desktop · 2 pending approvals");
  EXPECT_EQ(t->settings.menu.items[4].id, "pend-1");

  std::weak_ptr<shell::headless::HeadlessApp> weak = app;
  app.reset();
  EXPECT_TRUE(wait_until([&] { return weak.expired(); }, 4s))
      << "something still holds the application";
}

} // namespace
} // namespace vt::tray
