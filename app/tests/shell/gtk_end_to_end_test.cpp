// The real GTK backend with the real dispatcher and the real application context: a test
// front end on the front-end address (127.0.0.1:1421) drives the shell and reports back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "gtk_harness.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "tray/tray_values.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

// Hang guards: the pages post as they go; the window is configured again after a resize.
constexpr auto kQuiet = std::chrono::seconds(30);
// Passed through vt::test::scaled below, so it stretches with the runner's factor. drive ignores
// whether wait_until timed out and records whatever size it reads afterwards.
constexpr auto kResized = std::chrono::seconds(2);

using vt::testing::PageServer;

// Filled by drive, by the toast's event handler and by a lambda on the main thread, then checked
// by the test after run_shell returns. Each std::optional stays empty when its query gave nothing.
struct Seen {
  bool listening = false, reported = false;
  int close_requests = 0;
  bool toast_alive_after_close = false;
  std::optional<PhysicalPosition> main_position;
  std::optional<PhysicalSize> main_size, main_min_size, toast_size;
  std::optional<PhysicalPosition> toast_position;
  std::optional<bool> toast_visible;
  std::string screenshot;
  bool screenshot_ok = false;
};

// The driver: events from the native side once both pages listen; once both have reported,
// the geometry, a picture, a close request from the window system and a smaller size.
void drive(App& app, FrontEnd& pages, Seen& seen) {
  // Both pages must report the stage; the toast is only waited for once the main page has
  // listened.
  seen.listening =
      pages.wait_for_stage("listening", kQuiet) && pages.wait_for_stage("toast-listening", kQuiet);
  if (!seen.listening)
    return;
  json::Object n;
  n.emplace("n", json::Value(2));
  json::Object to_main;
  to_main.emplace("to", json::Value("main"));
  json::Object to_toast;
  to_toast.emplace("to", json::Value("toast"));
  // emit reaches every window, while emit_to reaches only the labelled one. So main's nativeEvents
  // holds native-event and {"to":"main"}, and the toast's report holds just {"to":"toast"}.
  EXPECT_TRUE(app.emit("native-event", json::Value(std::move(n))).ok());
  EXPECT_TRUE(app.emit_to("main", "native-to", json::Value(std::move(to_main))).ok());
  EXPECT_TRUE(app.emit_to("approval-toast", "native-to", json::Value(std::move(to_toast))).ok());
  seen.reported =
      pages.wait_for_report("report", kQuiet) && pages.wait_for_report("toast-report", kQuiet);
  if (!seen.reported)
    return;

  // ASSERT_TRUE in a void function ends only drive; the test then fails on the missing geometry.
  auto main = app.window("main");
  auto toast = app.window("approval-toast");
  ASSERT_TRUE(main && toast);
  // Everything the pages check is in; now the geometry, then the picture.
  if (auto s = main->inner_size())
    seen.main_size = *s;
  if (auto p = main->outer_position())
    seen.main_position = *p;
  if (auto s = toast->inner_size())
    seen.toast_size = *s;
  if (auto p = toast->outer_position())
    seen.toast_position = *p;
  if (auto v = toast->is_visible())
    seen.toast_visible = *v;
  seen.screenshot = std::string(SHELL_TEST_OUTPUT) + "/shell_main_window.png";
  seen.screenshot_ok = screenshot_to(seen.screenshot);
  // A close request from the window system goes through the same cancellable hook.
  (void)app.run_on_main_thread([&] {
    auto* gtk_toast = static_cast<GtkShellWindow*>(toast.get());
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(gtk_toast->gtk_window()))));
    close->any.send_event = TRUE;
    gtk_main_do_event(close);
    gdk_event_free(close);
    // The window counts as kept only when the app still lists its label and the GtkShellWindow
    // reports it alive. Both depend on prevent_close in the setup hook.
    seen.toast_alive_after_close = app.window("approval-toast") != nullptr && gtk_toast->alive();
  });
  ASSERT_TRUE(seen.main_size);
  // 100x100 is below the main window's minimum, so the size the window settles on is that minimum:
  // 680x600, checked by the test.
  EXPECT_TRUE(main->set_inner_size(LogicalSize{100, 100}).ok());
  // The minimum size holds once the window has been configured again.
  const PhysicalSize before = *seen.main_size;
  // Polls until the size differs from the one recorded before, for example 920x860 becoming
  // 680x600.
  wait_until(
      [&] {
        auto s = main->inner_size();
        return s && (s->width != before.width || s->height != before.height);
      },
      vt::test::scaled(kResized));
  if (auto s = main->inner_size())
    seen.main_min_size = *s;
}

// A missing key yields a shared default Value, so a report lacking a field fails its EXPECT_EQ
// instead of dereferencing null.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = v.find(key);
  return found != nullptr ? *found : none;
}

std::string text_of(const json::Value& v) { return json::write_value(v); }

TEST(GtkShellEndToEnd, PageDrivesTheShellThroughIpcAndEvents) {
  // start(0) lets the server choose a port. That origin replaces @REMOTE@ in the pages, so the
  // main page can load a frame from a second origin.
  PageServer remote(std::string(SHELL_TEST_PAGES) + "/remote", nullptr);
  int remote_port = remote.start(0);
  ASSERT_GT(remote_port, 0);
  std::string remote_origin = "http://127.0.0.1:" + std::to_string(remote_port);
  FrontEnd pages(SHELL_TEST_PAGES, {{"@REMOTE@", remote_origin}});
  // FrontEnd listens on the fixed front-end address, so another process holding it stops the test
  // here.
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  // Reset so that the final check of 3 counts only this run's local call.
  tray::TRAY_PENDING_COUNT.store(0);

  Seen seen;
  ShellRun how;
  how.opener_and_notification = true;
  // The toast is created hidden and unfocused, then moved and shown. The handler counts every
  // CloseRequested and vetoes it, so the toast survives both close attempts.
  how.setup = [&seen](App& app) -> Status {
    WindowOptions toast;
    toast.label = "approval-toast";
    toast.url = "toast.html";
    toast.title = "second";
    toast.inner_size = LogicalSize{400, 340};
    toast.resizable = false;
    toast.decorations = false;
    toast.transparent = true;
    toast.always_on_top = true;
    toast.skip_taskbar = true;
    toast.visible = false;
    toast.focused = false;
    auto made = app.create_window(toast);
    if (!made)
      return err("toast window: " + made.error());
    (*made)->on_event([&seen](WindowEvent& event) {
      if (event.kind() == WindowEvent::Kind::CloseRequested) {
        ++seen.close_requests;
        event.prevent_close();
      }
    });
    (void)(*made)->set_position(PhysicalPosition{800, 400});
    (void)(*made)->show();
    return {};
  };
  // One command of the test's own that answers from another thread (as the sign-in finish
  // task does); the rest go to the real dispatcher.
  how.commands = [](Invoke& call) {
    if (call.command != "shell_test_answer_from_thread")
      return false;
    // The responder is moved into a detached thread, so the answer reaches the page from outside
    // the thread that received the call. The page records it as fromThread.
    std::thread([responder = std::move(call.responder)]() mutable {
      responder.resolve(R"({"from":"another thread"})");
    }).detach();
    return true;
  };
  // run_shell returns a status whose value is the exit code, which is expected to be 0.
  auto code = run_shell(how, [&](App& app) { drive(app, pages, seen); });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  // Without both reports there is nothing to compare; the message lists the stages the pages did
  // reach.
  ASSERT_TRUE(seen.listening && seen.reported)
      << "the pages posted nothing for " << kQuiet.count()
      << " s (times the runner's factor); stages: " << pages.stages();

  const std::string report = pages.report("report");
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok()) << report;
  const json::Value& r = parsed.value();
  SCOPED_TRACE(report);
  // The page sees exactly two bridge functions and no added globals.
  EXPECT_EQ(text_of(at(r, "bridgeKeys")), R"(["invoke","listen"])");
  EXPECT_EQ(text_of(at(r, "globals")), "[]");
  EXPECT_EQ(text_of(at(r, "roundTrip")), R"({"ok":true,"value":null})");
  EXPECT_EQ(text_of(at(r, "appVersion")), R"({"ok":true,"value":"0.1.1"})");
  EXPECT_EQ(text_of(at(r, "pathJoin")), R"({"ok":true,"value":"/a/c"})");
  EXPECT_EQ(text_of(at(r, "title")), R"({"ok":true,"value":"Vantrel Desktop"})");
  EXPECT_EQ(text_of(at(r, "innerSize")), R"({"ok":true,"value":{"height":860,"width":920}})");
  EXPECT_EQ(text_of(at(r, "fromThread")), R"({"ok":true,"value":{"from":"another thread"}})");
  EXPECT_EQ(text_of(at(r, "createWindow")), R"({"ok":true,"value":null})");
  EXPECT_EQ(text_of(at(r, "windowsWithExtra")),
            R"({"ok":true,"value":["approval-toast","extra","main"]})");
  EXPECT_EQ(text_of(at(r, "closeExtra")), R"({"ok":true,"value":null})");
  EXPECT_EQ(text_of(at(r, "windowsAfterClose")),
            R"({"ok":true,"value":["approval-toast","main"]})");
  // Each failure arrives at the page with ok false and the dispatcher's error text unchanged.
  EXPECT_EQ(text_of(at(r, "badLabel")),
            R"({"error":"invalid args `options` for command `plugin:window|create`: window )"
            R"(labels may only hold alphanumeric characters, `-`, `/`, `:` and `_`","ok":false})");
  EXPECT_EQ(text_of(at(r, "errorText")),
            R"({"error":"biometric_unavailable: no Touch ID / Hello available on this device. )"
            R"(Switch approval method to Simple or Confirm in Approvals settings.","ok":false})");
  EXPECT_EQ(text_of(at(r, "missingKey")),
            R"({"error":"invalid args `count` for command `tray_set_pending_count`: command )"
            R"(tray_set_pending_count missing required key count","ok":false})");
  EXPECT_EQ(text_of(at(r, "bytes")),
            R"({"error":"invalid args `count` for command `tray_set_pending_count`: command )"
            R"(tray_set_pending_count expected a value for key count but the IPC call used a )"
            R"(bytes payload","ok":false})");
  EXPECT_EQ(text_of(at(r, "notFound")),
            R"({"error":"Command no_such_command not found","ok":false})");
  EXPECT_EQ(text_of(at(r, "notGranted")),
            R"({"error":"Command plugin:window|set_title not allowed by ACL","ok":false})");
  EXPECT_EQ(text_of(at(r, "unsupported")),
            R"({"error":"plugin:tray|new is not supported by this shell","ok":false})");
  EXPECT_EQ(text_of(at(r, "pageEvents")), R"([{"n":1}])");
  EXPECT_EQ(text_of(at(r, "nativeEvents")), R"([{"event":"native-event","payload":{"n":2}},)"
                                            R"({"event":"native-to","payload":{"to":"main"}}])");
  // The toast page saw only the event addressed to it, not the broadcast native-event.
  EXPECT_EQ(pages.report("toast-report"), R"([{"to":"toast"}])");
  EXPECT_EQ(text_of(at(r, "crossScript")), R"("blocked")");
  EXPECT_EQ(text_of(at(r, "inlineRan")), "false");
  EXPECT_EQ(text_of(at(r, "xRan")), "false");
  // The remote frame has no bridge, and its raw calls are refused by the ACL with status 400. That
  // is why the pending count below stays at the local page's value.
  EXPECT_EQ(text_of(at(r, "remote")),
            R"({"answers":[)"
            R"({"body":"Command tray_set_pending_count not allowed by ACL","status":400},)"
            R"({"body":"Command plugin:app|version not allowed by ACL","status":400}],)"
            R"("bridge":"undefined"})");
  EXPECT_EQ(text_of(at(r, "failure")), "null");
  // The local call stored its count; the remote frame's never ran.
  EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 3u);

  ASSERT_TRUE(seen.main_size && seen.main_min_size && seen.toast_size && seen.toast_position);
  EXPECT_EQ(*seen.main_size, (PhysicalSize{920, 860}));
  ASSERT_TRUE(seen.main_position);
  // Centred horizontally: (1280 - 920) / 2 = 180.
  EXPECT_EQ(seen.main_position->x, (1280 - 920) / 2) << "centred on the 1280-wide screen";
  EXPECT_EQ(*seen.main_min_size, (PhysicalSize{680, 600}));
  EXPECT_EQ(*seen.toast_size, (PhysicalSize{400, 340}));
  // The position set in the setup hook before show().
  EXPECT_EQ(*seen.toast_position, (PhysicalPosition{800, 400}));
  EXPECT_EQ(seen.toast_visible, true);
  EXPECT_TRUE(seen.screenshot_ok) << seen.screenshot;
  // One close from the page, one from the window system; the hook kept the window both times.
  EXPECT_EQ(text_of(at(r, "closeToast")), R"({"ok":true,"value":null})");
  // One close came from the page's closeToast call and one from the synthetic GDK_DELETE event;
  // the handler saw both.
  EXPECT_EQ(seen.close_requests, 2);
  EXPECT_TRUE(seen.toast_alive_after_close);
}

} // namespace
} // namespace vt::shell::gtk
