// The sign-in commands' state: start, finish and cancel, their locks, and listeners that
// their own sign-in can no longer reach.

#include <gtest/gtest.h>

#include <string>

#include "loopback.hpp"
#include "signin/signin_commands.hpp"
#include "signin_fixture.hpp"

namespace vt {
namespace {

using testing::dispatch;
using testing::SignInTest;

// Tests of oauth_start_cmd, oauth_finish_cmd and oauth_cancel_cmd through the fixture's headless
// application, reading the pending sign-in and its port back through AppState's two locks.
class SignInCommands : public SignInTest {
protected:
  void SetUp() override {
    SignInTest::SetUp();
    // With the browser off, no redirect ever reaches the listener, so a started sign-in stays
    // pending until it is finished, cancelled or given up.
    browser_enabled = false; // nobody answers the authorize address
  }

  // Starts a sign-in; the listener's port.
  std::uint16_t start() {
    auto call = dispatch(app, "oauth_start_cmd", R"({"origin":")" + svc.origin() + R"("})");
    auto v = json::parse(call.resolved());
    EXPECT_TRUE(v.ok()) << call.rejected();
    if (!v)
      return 0;
    const std::string redirect = v->find("redirectUri")->as_string();
    return static_cast<std::uint16_t>(
        std::stoi(redirect.substr(std::string("http://127.0.0.1:").size())));
  }
};

TEST_F(SignInCommands, StartReturnsTheAddressesAndASecondStartClosesTheFirstListener) {
  std::vector<bool> ready_when_opened;
  // The hook replaces the fixture's browser, so it runs inside oauth_start_cmd at the moment the
  // browser is opened. For each call it records whether the listener already holds the port, the
  // sign-in is pending and oauth_port has that same port.
  app->set_open_url_hook([&](std::string_view url) -> Status {
    // The listener is bound and the sign-in stored before the browser is opened.
    const std::string key = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    const std::string rest(url.substr(url.find(key) + key.size()));
    const auto port = static_cast<std::uint16_t>(std::stoi(rest));
    ready_when_opened.push_back(!testing::port_is_free(port) && has_pending() &&
                                stored_port() == port);
    return {};
  });
  // The origin has surrounding spaces and a trailing "/x/". The authorize URL checked below begins
  // with the bare origin, so start trims the spaces and drops the path.
  auto call = dispatch(app, "oauth_start_cmd", R"({"origin":"  )" + svc.origin() + R"(/x/ "})");
  auto v = json::parse(call.resolved());
  ASSERT_TRUE(v.ok()) << call.rejected();
  const std::string url = v->find("authorizeUrl")->as_string();
  const std::string redirect = v->find("redirectUri")->as_string();
  // The answer holds exactly these two keys, in this order.
  EXPECT_EQ(call.resolved(),
            R"({"authorizeUrl":")" + url + R"(","redirectUri":")" + redirect + R"("})");
  EXPECT_EQ(url.rfind(svc.origin() + "/oauth/authorize?response_type=code", 0), 0u) << url;
  const std::uint16_t first = *stored_port();
  EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(first) + "/oauth/callback");
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{url});

  // A second start binds a new port, moves oauth_port to it and closes the first listener, so
  // nothing listens for the first sign-in any more.
  const std::uint16_t second = start();
  EXPECT_NE(second, first);
  EXPECT_EQ(stored_port(), second);
  EXPECT_EQ(ready_when_opened, (std::vector<bool>{true, true}));
  EXPECT_TRUE(testing::listener_closed(first));
  EXPECT_FALSE(testing::port_is_free(second));
}

TEST_F(SignInCommands, StartFailures) {
  // A whitespace-only origin is refused before any listener is bound, any sign-in is stored or any
  // browser is opened.
  auto blank = dispatch(app, "oauth_start_cmd", R"({"origin":" \t "})");
  EXPECT_EQ(blank.rejected(), "invalid broker URL");
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());
  EXPECT_TRUE(app->opened_urls().empty());

  // When the browser cannot be opened, the start is rejected, but the bound listener and the
  // stored sign-in are left in place.
  app->failures().open_url = "no default browser";
  auto no_browser = dispatch(app, "oauth_start_cmd", R"({"origin":")" + svc.origin() + R"("})");
  EXPECT_EQ(no_browser.rejected(), "open browser: no default browser");
  ASSERT_TRUE(stored_port());
  EXPECT_TRUE(has_pending());
  EXPECT_FALSE(testing::port_is_free(*stored_port())); // still waiting for the browser
  app->failures().open_url.reset();

  // A start with a blank origin leaves the sign-in in progress alone.
  const std::uint16_t waiting = *stored_port();
  EXPECT_EQ(dispatch(app, "oauth_start_cmd", R"({"origin":"  "})").rejected(),
            "invalid broker URL");
  EXPECT_EQ(stored_port(), waiting);
  EXPECT_EQ((*state().oauth_state.lock())->port, waiting);
  EXPECT_FALSE(testing::port_is_free(waiting));

  // The port lock: the new sign-in stays, the port keeps its older value, no browser.
  const auto older_port = stored_port();
  const std::size_t opened = app->opened_urls().size();
  // With oauth_port poisoned, start still replaces the pending sign-in (its port differs from the
  // old one) but cannot update oauth_port and never opens the browser. The sign-in is therefore
  // stored before the port.
  state().oauth_port.poison();
  auto port_poisoned = dispatch(app, "oauth_start_cmd", R"({"origin":")" + svc.origin() + R"("})");
  EXPECT_EQ(port_poisoned.rejected(), "oauth port lock poisoned");
  EXPECT_NE((*state().oauth_state.lock())->port, *older_port);
  EXPECT_EQ(*state().oauth_port.lock(), older_port);
  EXPECT_EQ(app->opened_urls().size(), opened);

  // Poisoning oauth_state as well makes start fail at that lock, again without opening anything.
  state().oauth_state.poison();
  auto state_poisoned = dispatch(app, "oauth_start_cmd", R"({"origin":")" + svc.origin() + R"("})");
  EXPECT_EQ(state_poisoned.rejected(), "oauth state lock poisoned");
  EXPECT_EQ(app->opened_urls().size(), opened);

  // Finish refuses a poisoned pending sign-in; cancel clears what it can and answers null.
  auto finish = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  // Finish answers later through its slot, so the test waits for that answer.
  EXPECT_EQ(rejected_after_wait(finish), "oauth state lock poisoned");
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", "{}").resolved(), "null");
}

TEST_F(SignInCommands, FinishWithoutStartAndArguments) {
  // oauth_port gets the value 1 with no pending sign-in. Finish must then reject without clearing
  // the port.
  state().oauth_port.lock()->emplace(1);
  auto none = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  // handled is true because the command was recognised, even though its answer is a rejection
  // delivered later.
  EXPECT_TRUE(none.handled);
  EXPECT_EQ(rejected_after_wait(none), "no OAuth session in progress; call oauth_start first");
  EXPECT_EQ(stored_port(), 1); // untouched without a pending sign-in

  start();
  // A missing label is rejected while the arguments are parsed, before the pending sign-in is
  // taken, so the sign-in stays.
  auto no_label = dispatch(app, "oauth_finish_cmd", "{}");
  EXPECT_EQ(rejected_after_wait(no_label),
            "invalid args `label` for command `oauth_finish_cmd`: command oauth_finish_cmd missing "
            "required key label");
  EXPECT_TRUE(has_pending());
}

TEST_F(SignInCommands, AFinishThatGivesUpClosesItsListener) {
  const std::uint16_t port = start();
  // Called directly with a 100 ms wait. The error still says 3 min, so the text does not come from
  // the timeout passed in. Giving up clears both the pending sign-in and the port, and closes the
  // listener.
  auto result = app::finish_sign_in(state(), "x", std::chrono::milliseconds(100));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "OAuth timed out waiting for sign-in (3 min)");
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());
  EXPECT_TRUE(testing::listener_closed(port));

  // With no port left, a cancel sends nothing and answers null.
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", "{}").resolved(), "null");
}

TEST_F(SignInCommands, CancelWhileAFinishWaits) {
  // A non-object argument is not refused: with nothing in progress, cancel just answers null.
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", R"([1,2])").resolved(), "null");

  const std::uint16_t port = start();
  auto finish = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  // Finish takes the pending sign-in out of oauth_state when it begins waiting, while oauth_port
  // keeps the port. The dispatch returns before that happens, so the test polls.
  ASSERT_TRUE(testing::eventually([&] { return !has_pending(); })); // the finish took it
  EXPECT_EQ(stored_port(), port);
  // With a finish waiting, cancel reaches its listener through the stored port. The finish then
  // ends with access_denied and clears the port and the listener.
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", "{}").resolved(), "null");
  EXPECT_EQ(rejected_after_wait(finish), "oauth error: access_denied");
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());
  EXPECT_TRUE(testing::listener_closed(port));

  auto again = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  EXPECT_EQ(rejected_after_wait(again), "no OAuth session in progress; call oauth_start first");
}

TEST_F(SignInCommands, CancelWithoutAFinishForgetsTheSignIn) {
  const std::uint16_t port = start();
  // With no finish waiting, cancel itself drops the sign-in and the port and closes the listener.
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", "{}").resolved(), "null");
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());
  EXPECT_TRUE(testing::listener_closed(port));
  auto finish = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  EXPECT_EQ(rejected_after_wait(finish), "no OAuth session in progress; call oauth_start first");

  // Poisoned locks are skipped, not reported.
  start();
  // Both locks are poisoned after a real start; cancel still answers null.
  state().oauth_state.poison();
  state().oauth_port.poison();
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", "{}").resolved(), "null");
}

} // namespace
} // namespace vt
