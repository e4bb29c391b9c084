// The approval-toast commands over the headless backend: the stored payload, the window's
// creation, placement, showing and hiding, and the events.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "approval_toast/toast_commands.hpp"
#include "dispatch_calls.hpp"
#include "headless_events.hpp"

namespace vt::toast {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;

// The keys are in the order the payload is written back, so approval_toast_get can be compared
// byte for byte with this text.
std::string payload_json(std::string_view origin) {
  return std::string(R"({"item":{"request_id":"r1"},"extraCount":0,"origin":")") +
         std::string(origin) +
         R"(","deviceId":"d","profileId":"p","hostInstance":"h","approvalMethod":"simple",)"
         R"("quietMinutes":0})";
}

// A monitor named "m" at position (x, y), with size w by h and scale factor s.
Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double s) {
  return Monitor{"m", {x, y}, {w, h}, s};
}

class ToastCommands : public ::testing::Test {
protected:
  // Each test has a "main" window and a single 1920 by 1080 primary monitor at scale 1, with no
  // other monitors listed.
  void SetUp() override {
    app = shell::headless::HeadlessApp::create();
    state = &app->managed_states().emplace<ApprovalToastState>();
    shell::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(app->create_window(main).ok());
    app->set_monitors(monitor(0, 0, 1920, 1080, 1.0), {});
  }

  testing::DispatchedCall call(std::string command, std::string_view args = "{}") {
    auto c = testing::dispatch(app, std::move(command), args);
    // handled confirms the command is registered, whatever its answer.
    EXPECT_TRUE(c.handled);
    return c;
  }
  std::string show(std::string_view origin) {
    return call("approval_toast_show", "{\"payload\":" + payload_json(origin) + "}").resolved();
  }
  std::vector<shell::headless::EmittedEvent> events_named(std::string_view name) const {
    return testing::events_named(*app, name);
  }

  std::shared_ptr<shell::headless::HeadlessApp> app;
  ApprovalToastState* state = nullptr;
};

TEST_F(ToastCommands, ShowGetHideSequence) {
  EXPECT_EQ(call("approval_toast_get").resolved(), "null");
  EXPECT_EQ(call("approval_toast_hide").resolved(), "null") << "no window yet";

  EXPECT_EQ(show("https://one"), "null");
  auto w = app->window_state("approval-toast");
  ASSERT_TRUE(w.has_value());
  const auto& s = w->settings;
  EXPECT_EQ(s.url, "index.html");
  EXPECT_EQ(s.title, "Vantrel Approval");
  EXPECT_EQ(s.inner_size, (shell::LogicalSize{400, 340}));
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(s.transparent && s.always_on_top && s.skip_taskbar && s.shadow);
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(s.focused);
  // The window is created hidden and unfocused, then shown without taking focus, so its settings
  // and its live state differ.
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->focused) << "shown without focus";
  // 400 wide plus a 16 margin and 340 tall plus a 64 margin, counted back from the monitor's
  // bottom-right corner: 1920 - 416 = 1504 and 1080 - 404 = 676.
  EXPECT_EQ(w->position, (PhysicalPosition{1920 - 416, 1080 - 404}));
  EXPECT_EQ(call("approval_toast_get").resolved(), payload_json("https://one"));

  // The user moves the toast; the next show puts it back and sends the new payload.
  app->update_window("approval-toast", [](auto& st) { st.position = {5, 5}; });
  EXPECT_EQ(show("https://two"), "null");
  EXPECT_EQ(app->window_state("approval-toast")->position, (PhysicalPosition{1504, 676}));
  EXPECT_EQ(call("approval_toast_get").resolved(), payload_json("https://two"));
  // Each successful show sends one payload event aimed only at the toast window.
  auto sent = events_named("approval-toast-payload");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& e : sent)
    EXPECT_EQ(e.target_label, std::optional<std::string>("approval-toast"));
  EXPECT_EQ(sent[0].payload_json, payload_json("https://one"));
  EXPECT_EQ(sent[1].payload_json, payload_json("https://two"));

  EXPECT_EQ(call("approval_toast_hide").resolved(), "null");
  EXPECT_FALSE(app->window_state("approval-toast")->visible) << "hidden, not closed";
  // Hide also clears the stored payload.
  EXPECT_EQ(call("approval_toast_get").resolved(), "null");
}

TEST_F(ToastCommands, FailedCreationKeepsThePayloadAndTriesAgain) {
  // A failed creation rejects with the prefixed error but keeps the payload and sends no event;
  // the next show makes the window.
  app->failures().create_window = "no window today";
  EXPECT_EQ(call("approval_toast_show", "{\"payload\":" + payload_json("o") + "}").rejected(),
            "approval toast window: no window today");
  EXPECT_EQ(call("approval_toast_get").resolved(), payload_json("o"));
  EXPECT_TRUE(events_named("approval-toast-payload").empty());

  app->failures().create_window.reset();
  EXPECT_EQ(show("o2"), "null");
  EXPECT_TRUE(app->window_state("approval-toast")->visible);
}

TEST_F(ToastCommands, WindowAndEventFailuresAreIgnored) {
  EXPECT_EQ(show("o"), "null");
  // With window operations, events and monitor queries all failing, every command still resolves
  // null.
  app->failures().window_ops = "refused";
  app->failures().emit = "refused";
  app->failures().monitors = "refused";
  EXPECT_EQ(show("o2"), "null");
  EXPECT_EQ(call("approval_toast_hide").resolved(), "null");
  EXPECT_EQ(call("approval_toast_done", R"({"requestId":"r","decision":"x"})").resolved(), "null");
  EXPECT_EQ(call("approval_toast_open_inbox", R"({"requestId":"r"})").resolved(), "null");
}

TEST_F(ToastCommands, DoneAndOpenInboxLeaveTheToastAlone) {
  EXPECT_EQ(show("o"), "null");
  app->update_window("main", [](auto& w) {
    w.visible = false;
    w.minimized = true;
  });
  // The requestId is passed on untrimmed, and the done event is broadcast with no target window.
  EXPECT_EQ(
      call("approval_toast_done", R"({"requestId":" r1 ","decision":"maybe later"})").resolved(),
      "null");
  EXPECT_FALSE(app->window_state("main")->visible) << "done does not open the main window";
  EXPECT_EQ(call("approval_toast_open_inbox", R"({"requestId":"r1"})").resolved(), "null");
  auto main = app->window_state("main");
  // Open inbox restores, shows and focuses the main window, which done does not.
  EXPECT_TRUE(main->visible && !main->minimized && main->focused);

  auto done = events_named("approval-toast-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].target_label.has_value());
  EXPECT_EQ(done[0].payload_json, R"({"decision":"maybe later","requestId":" r1 "})");
  auto inbox = events_named("approval-toast-open-inbox");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_FALSE(inbox[0].target_label.has_value());
  EXPECT_EQ(inbox[0].payload_json, R"({"requestId":"r1"})");

  // Neither command hides the toast or drops its payload.
  EXPECT_TRUE(app->window_state("approval-toast")->visible);
  EXPECT_EQ(call("approval_toast_get").resolved(), payload_json("o"));

  // Argument errors name the argument and the command before the reader's own message.
  EXPECT_EQ(call("approval_toast_done", R"({"requestId":"r1"})").rejected(),
            "invalid args `decision` for command `approval_toast_done`: command "
            "approval_toast_done missing required key decision");
  EXPECT_EQ(call("approval_toast_done", R"({"decision":"approved","requestId":1})").rejected(),
            "invalid args `requestId` for command `approval_toast_done`: invalid type: integer "
            "`1`, expected a string");
}

// Where no window can be shown on top without the keyboard: a notification, and its buttons
// lead to the toast page's own outcomes.
TEST_F(ToastCommands, WithoutAnUnfocusedWindowTheRequestGoesToTheNotifications) {
  // Without an unfocused on-top window the request becomes a notification whose body is the item's
  // payload summary, and no window or payload event is made; get still returns the payload.
  app->set_shows_unfocused_on_top(false);
  const std::string with_summary =
      R"({"item":{"payload":{"summary":"Delete the old reports"},"request_id":"req-1"},)"
      R"("extraCount":0,"origin":"o","deviceId":"d","profileId":"p","hostInstance":"h",)"
      R"("approvalMethod":"simple","quietMinutes":0})";
  EXPECT_EQ(call("approval_toast_show", "{\"payload\":" + with_summary + "}").resolved(), "null");
  EXPECT_FALSE(app->window_state("approval-toast").has_value()) << "no window is made";
  EXPECT_TRUE(events_named("approval-toast-payload").empty());
  EXPECT_EQ(call("approval_toast_get").resolved(), with_summary);
  auto shown = app->notifications();
  ASSERT_EQ(shown.size(), 1u);
  const auto& n = shown.begin()->second;
  EXPECT_EQ(n.title, "Vantrel Approval");
  EXPECT_EQ(n.body, "Delete the old reports");
  using Actions = std::vector<std::pair<std::string, std::string>>;
  // The "default" action shares the inbox label.
  EXPECT_EQ(n.actions, (Actions{{"approve", "Approve with Vantrel"},
                                {"deny", "Deny"},
                                {"inbox", "Open Approvals"},
                                {"default", "Open Approvals"}}));

  app->update_window("main", [](auto& w) { w.visible = false; });
  const std::string tag = shown.begin()->first;
  // Approve and deny emit done events and leave main hidden; default shows main, and both default
  // and inbox send an open-inbox event.
  ASSERT_TRUE(app->press_notification_action(tag, "approve"));
  ASSERT_TRUE(app->press_notification_action(tag, "deny"));
  EXPECT_FALSE(app->window_state("main")->visible) << "a decision does not open the main window";
  ASSERT_TRUE(app->press_notification_action(tag, "default"));
  EXPECT_TRUE(app->window_state("main")->visible);
  ASSERT_TRUE(app->press_notification_action(tag, "inbox"));
  auto done = events_named("approval-toast-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].payload_json, R"({"decision":"approved","requestId":"req-1"})");
  EXPECT_EQ(done[1].payload_json, R"({"decision":"denied","requestId":"req-1"})");
  auto inbox = events_named("approval-toast-open-inbox");
  // Default and inbox each sent one open-inbox event; the second came from inbox.
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[1].payload_json, R"({"requestId":"req-1"})");

  // A second show replaces it (an item without a summary: no body); hide takes it away.
  EXPECT_EQ(show("two"), "null");
  shown = app->notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.begin()->second.body, "");
  // The old tag still works after the second show and now answers for its request "r1", so the
  // replacement reuses the tag.
  ASSERT_TRUE(app->press_notification_action(tag, "approve"));
  EXPECT_EQ(events_named("approval-toast-done").back().payload_json,
            R"({"decision":"approved","requestId":"r1"})");
  EXPECT_EQ(call("approval_toast_hide").resolved(), "null");
  // Hide withdraws the notification and clears the payload without ever making a window.
  EXPECT_TRUE(app->notifications().empty());
  EXPECT_EQ(call("approval_toast_get").resolved(), "null");
  EXPECT_FALSE(app->window_state("approval-toast").has_value());
}

TEST_F(ToastCommands, OpenInboxWithoutMainWindowStillSendsTheEvent) {
  // With no close hook the request closes main outright, yet open inbox still sends its event.
  ASSERT_TRUE(app->request_close("main")) << "no close hook: the window is gone";
  EXPECT_EQ(call("approval_toast_open_inbox", R"({"requestId":"r9"})").resolved(), "null");
  EXPECT_EQ(events_named("approval-toast-open-inbox").size(), 1u);
}

TEST_F(ToastCommands, PoisonedLock) {
  EXPECT_EQ(show("kept"), "null");
  // Poisoning the payload lock makes get and show reject before any window work or event.
  state->payload.poison();
  EXPECT_EQ(call("approval_toast_get").rejected(), "toast state lock poisoned");
  app->update_window("approval-toast", [](auto& w) { w.position = {1, 1}; });
  EXPECT_EQ(call("approval_toast_show", "{\"payload\":" + payload_json("new") + "}").rejected(),
            "toast state lock poisoned");
  EXPECT_EQ(app->window_state("approval-toast")->position, (PhysicalPosition{1, 1}))
      << "no window work";
  EXPECT_EQ(events_named("approval-toast-payload").size(), 1u) << "no event";

  // Hide still hides the window but leaves the payload under the poisoned lock as it was.
  EXPECT_EQ(call("approval_toast_hide").resolved(), "null");
  EXPECT_FALSE(app->window_state("approval-toast")->visible);
  // The guard still gives access while poisoned, so the old payload can be inspected.
  auto guard = state->payload.lock();
  ASSERT_TRUE(guard->has_value());
  EXPECT_EQ((*guard)->origin, "kept") << "hide keeps the payload of a poisoned lock";
}

// Lengths are 400 by 340 plus margins 16 and 64, each scaled. At scale 1.5 the size is 600 by 510
// and the offsets 624 and 606, so 1920 - 624 = 1296 and 1080 - 606 = 474. At scale 1.03125 the
// lengths 413, 351, 17 and 66 round one by one, giving 1920 - 430 = 1490, not the 1491 from
// rounding 416 x 1.03125 = 429 once.
TEST_F(ToastCommands, PlacementOnTheMonitor) {
  struct Case {
    const char* name;
    std::optional<Monitor> primary;
    std::vector<Monitor> available;
    PhysicalPosition at;
    shell::PhysicalSize size;
  } cases[] = {
      {"scale 1.5", monitor(0, 0, 1920, 1080, 1.5), {}, {1296, 474}, {600, 510}},
      {"each length rounded on its own",
       monitor(0, 0, 1920, 1080, 1.03125),
       {},
       {1490, 663},
       {413, 351}},
      {"no primary: the first listed",
       std::nullopt,
       {monitor(1920, 0, 2560, 1440, 1.0), monitor(0, 0, 1920, 1080, 2.0)},
       {4064, 1036},
       {400, 340}},
      {"primary wins over the list",
       monitor(-1920, 0, 1920, 1080, 1.0),
       {monitor(0, 0, 100, 100, 1.0)},
       {-416, 676},
       {400, 340}},
  };
  // Without a primary the first listed monitor is used: 1920 + 2560 - 416 = 4064 and 1440 - 404 =
  // 1036. A primary at x -1920 puts the toast at -416 although another monitor is listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own app, so the monitors of one do not carry into the next.
    auto fresh = shell::headless::HeadlessApp::create();
    fresh->set_monitors(c.primary, c.available);
    auto made = fresh->create_window(toast_window_options());
    ASSERT_TRUE(made.ok());
    place_toast_window(*fresh, **made);
    EXPECT_EQ(fresh->window_state("approval-toast")->position, c.at);
    auto size = (*made)->inner_size();
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, c.size);
  }
}

// With no monitor known, or the query failing, placement resets the size to 400 by 340 but keeps
// the user's position.
TEST_F(ToastCommands, NoMonitorSizesButDoesNotMove) {
  for (bool fail : {false, true}) {
    auto fresh = shell::headless::HeadlessApp::create();
    fresh->set_monitors(std::nullopt, {});
    if (fail)
      fresh->failures().monitors = "no monitors";
    shell::WindowOptions s = toast_window_options();
    s.inner_size = shell::LogicalSize{10, 10};
    auto made = fresh->create_window(s);
    ASSERT_TRUE(made.ok());
    fresh->update_window("approval-toast", [](auto& w) { w.position = {7, 8}; });
    place_toast_window(*fresh, **made);
    auto w = fresh->window_state("approval-toast");
    EXPECT_EQ(w->position, (PhysicalPosition{7, 8}));
    EXPECT_EQ(w->inner_size, (shell::LogicalSize{400, 340}));
  }
}

TEST(ToastPayloadArgument, ReaderErrorsGetTheArgumentPrefix) {
  auto app = shell::headless::HeadlessApp::create();
  app->managed_states().emplace<ApprovalToastState>();
  // The array [1,2,3] is read in the array form: 1 as the item and 2 as extraCount, while 3 fails
  // as the origin, which must be a string.
  auto call = testing::dispatch(app, "approval_toast_show", R"({"payload":[1,2,3]})");
  EXPECT_EQ(call.rejected(),
            "invalid args `payload` for command `approval_toast_show`: invalid type: integer `3`, "
            "expected a string");
  call = testing::dispatch(app, "approval_toast_show", R"({})");
  EXPECT_EQ(call.rejected(), "invalid args `payload` for command `approval_toast_show`: command "
                             "approval_toast_show missing required key payload");
  // Both rejections come from reading the argument, so no toast window exists.
  EXPECT_FALSE(app->window("approval-toast")) << "the body did not run";
}

TEST(ToastPlacement, ScaledLengths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double length, scale;
    std::int32_t out;
  } cases[] = {
      {400, 1.03125, 413},    {16, 1.03125, 17},      {340, 1.03125, 351},
      {64, 1.03125, 66},      {16, -1.03125, -17},    {400, 0, 0},
      {400, nan, 0},          {400, inf, 2147483647}, {400, -inf, -2147483647 - 1},
      {400, 1e8, 2147483647},
  };
  // Lengths round half away from zero (412.5 to 413, -16.5 to -17). A zero or NaN scale gives 0,
  // and results beyond the int32 range, infinite ones included, saturate at its limits.
  for (const auto& c : cases)
    EXPECT_EQ(scaled_length(c.length, c.scale), c.out) << c.length << " x " << c.scale;
  // Clamped lengths wrap around in the corner arithmetic: 100 - (max + max) is 102.
  auto p = toast_position_on(monitor(0, 0, 100, 100, 1e9));
  EXPECT_EQ(p, (PhysicalPosition{102, 102}));
}

} // namespace
} // namespace vt::toast
