// The real GTK backend with the real dispatcher and the real application context: a test
// front end on the front-end address (127.0.0.1:1421) drives the shell and reports back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "page_server.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/app_state.hpp"
#include "tray/tray_values.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

constexpr int kFrontendPort = 1421;
constexpr auto kDeadline = std::chrono::seconds(30);

using vt::testing::PageServer;
using vt::testing::Reports;

struct RunState {
  App* app = nullptr;
  Reports* reports = nullptr;
  std::chrono::steady_clock::time_point started;
  bool emitted = false;
  bool sized_down = false;
  int settle_ticks = 0;
  int close_requests = 0;
  bool toast_alive_after_close = false;
  std::optional<PhysicalPosition> main_position;
  std::optional<PhysicalSize> main_size, main_min_size, toast_size;
  std::optional<PhysicalPosition> toast_position;
  std::optional<bool> toast_visible;
  std::optional<std::string> main_title_error;
  bool timed_out = false;
  std::string screenshot;
  bool screenshot_ok = false;
};

void take_screenshot(RunState& run) {
  run.screenshot = std::string(SHELL_TEST_OUTPUT) + "/shell_main_window.png";
  std::filesystem::remove(run.screenshot);
  const gchar* argv[] = {"import", "-window", "root", run.screenshot.c_str(), nullptr};
  gint status = -1;
  GError* error = nullptr;
  gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (error != nullptr)
    g_error_free(error);
  std::error_code ec;
  run.screenshot_ok = spawned && status == 0 && std::filesystem::file_size(run.screenshot, ec) > 0;
}

gboolean poll(gpointer data) {
  auto& run = *static_cast<RunState*>(data);
  const bool listening =
      run.reports->reached("listening") && run.reports->reached("toast-listening");
  const bool done =
      !run.reports->report("report").empty() && !run.reports->report("toast-report").empty();
  if (std::chrono::steady_clock::now() - run.started > kDeadline) {
    run.timed_out = true;
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  if (listening && !run.emitted) {
    run.emitted = true;
    json::Object n;
    n.emplace("n", json::Value(2));
    json::Object to_main;
    to_main.emplace("to", json::Value("main"));
    json::Object to_toast;
    to_toast.emplace("to", json::Value("toast"));
    EXPECT_TRUE(run.app->emit("native-event", json::Value(std::move(n))).ok());
    EXPECT_TRUE(run.app->emit_to("main", "native-to", json::Value(std::move(to_main))).ok());
    EXPECT_TRUE(
        run.app->emit_to("approval-toast", "native-to", json::Value(std::move(to_toast))).ok());
  }
  if (!done)
    return G_SOURCE_CONTINUE;

  auto main = run.app->window("main");
  auto toast = run.app->window("approval-toast");
  if (!run.sized_down) {
    // Everything the pages check is in; now the geometry, then the picture.
    if (auto s = main->inner_size())
      run.main_size = *s;
    if (auto p = main->outer_position())
      run.main_position = *p;
    if (auto s = toast->inner_size())
      run.toast_size = *s;
    if (auto p = toast->outer_position())
      run.toast_position = *p;
    if (auto v = toast->is_visible())
      run.toast_visible = *v;
    take_screenshot(run);
    // A close request from the window system goes through the same cancellable hook.
    auto* gtk_toast = static_cast<GtkShellWindow*>(toast.get());
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(gtk_toast->gtk_window()))));
    close->any.send_event = TRUE;
    gtk_main_do_event(close);
    gdk_event_free(close);
    run.toast_alive_after_close =
        run.app->window("approval-toast") != nullptr && gtk_toast->alive();
    EXPECT_TRUE(main->set_inner_size(LogicalSize{100, 100}).ok());
    run.sized_down = true;
    return G_SOURCE_CONTINUE;
  }
  // The minimum size holds once the window has been configured again (bounded).
  auto s = main->inner_size();
  if (s && (s->width != run.main_size->width || s->height != run.main_size->height ||
            ++run.settle_ticks > 40)) {
    run.main_min_size = *s;
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = v.find(key);
  return found != nullptr ? *found : none;
}

std::string text_of(const json::Value& v) { return json::write_value(v); }

TEST(GtkShellEndToEnd, PageDrivesTheShellThroughIpcAndEvents) {
  Reports reports;
  PageServer remote(std::string(SHELL_TEST_PAGES) + "/remote", nullptr);
  int remote_port = remote.start(0);
  ASSERT_GT(remote_port, 0);
  std::string remote_origin = "http://127.0.0.1:" + std::to_string(remote_port);
  PageServer frontend(SHELL_TEST_PAGES, &reports, {{"@REMOTE@", remote_origin}});
  ASSERT_EQ(frontend.start(kFrontendPort), kFrontendPort) << "127.0.0.1:1421 is taken";

  auto context = config::app_context(config::FrontendAssets{});
  ASSERT_TRUE(context.ok());
  tray::TRAY_PENDING_COUNT.store(0);

  RunState run;
  run.reports = &reports;
  auto builder = make_gtk_builder();
  builder->add_opener();
  builder->add_notification();
  builder->manage<app::AppState>();
  builder->manage<toast::ApprovalToastState>();
  builder->setup([&run](App& app) -> Status {
    run.app = &app;
    run.started = std::chrono::steady_clock::now();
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
    (*made)->on_event([&run](WindowEvent& event) {
      if (event.kind() == WindowEvent::Kind::CloseRequested) {
        ++run.close_requests;
        event.prevent_close();
      }
    });
    (void)(*made)->set_position(PhysicalPosition{800, 400});
    (void)(*made)->show();
    g_timeout_add(50, poll, &run);
    return {};
  });
  // The real dispatcher, plus one command of the test's own that answers from another thread
  // (as the sign-in finish task does).
  builder->invoke_handler([](Invoke& call) {
    if (call.command != "shell_test_answer_from_thread")
      return app::invoke_handler(call);
    std::thread([responder = std::move(call.responder)]() mutable {
      responder.resolve(R"({"from":"another thread"})");
    }).detach();
    return true;
  });
  auto code = builder->run(std::move(context).value());

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  ASSERT_FALSE(run.timed_out) << "the pages did not report within 30 s; stages seen: "
                              << reports.stages.size();

  const std::string report = reports.report("report");
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok()) << report;
  const json::Value& r = parsed.value();
  SCOPED_TRACE(report);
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
  EXPECT_EQ(reports.report("toast-report"), R"([{"to":"toast"}])");
  EXPECT_EQ(text_of(at(r, "crossScript")), R"("blocked")");
  EXPECT_EQ(text_of(at(r, "inlineRan")), "false");
  EXPECT_EQ(text_of(at(r, "xRan")), "false");
  EXPECT_EQ(text_of(at(r, "remote")),
            R"({"answers":[)"
            R"({"body":"Command tray_set_pending_count not allowed by ACL","status":400},)"
            R"({"body":"Command plugin:app|version not allowed by ACL","status":400}],)"
            R"("bridge":"undefined"})");
  EXPECT_EQ(text_of(at(r, "failure")), "null");
  // The local call stored its count; the remote frame's never ran.
  EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 3u);

  ASSERT_TRUE(run.main_size && run.main_min_size && run.toast_size && run.toast_position);
  EXPECT_EQ(*run.main_size, (PhysicalSize{920, 860}));
  ASSERT_TRUE(run.main_position);
  EXPECT_EQ(run.main_position->x, (1280 - 920) / 2) << "centred on the 1280-wide screen";
  EXPECT_EQ(*run.main_min_size, (PhysicalSize{680, 600}));
  EXPECT_EQ(*run.toast_size, (PhysicalSize{400, 340}));
  EXPECT_EQ(*run.toast_position, (PhysicalPosition{800, 400}));
  EXPECT_EQ(run.toast_visible, true);
  EXPECT_TRUE(run.screenshot_ok) << run.screenshot;
  // One close from the page, one from the window system; the hook kept the window both times.
  EXPECT_EQ(text_of(at(r, "closeToast")), R"({"ok":true,"value":null})");
  EXPECT_EQ(run.close_requests, 2);
  EXPECT_TRUE(run.toast_alive_after_close);
}

} // namespace
} // namespace vt::shell::gtk
