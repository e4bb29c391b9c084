// The tray icon and the approval toast with the real GTK backend, the real dispatcher and the
// real application context, under Xvfb. A test page on the front-end address (127.0.0.1:1421)
// calls the tray and toast commands and reports the events it receives; a driver thread clicks
// with xdotool, reads the windows back and tells the toast page when to take its next step.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <sys/wait.h>

#include "gui_harness.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "tray/tray_setup.hpp"
#include "tray/tray_values.hpp"
#include "json/value.hpp"

namespace vt::shell::gtk {
namespace {

// A tray host for the test's X server, ended when the test ends.
class TrayHost {
public:
  bool start() {
    gchar* argv[] = {const_cast<gchar*>("trayer"),  const_cast<gchar*>("--edge"),
                     const_cast<gchar*>("top"),     const_cast<gchar*>("--align"),
                     const_cast<gchar*>("left"),    const_cast<gchar*>("--widthtype"),
                     const_cast<gchar*>("request"), const_cast<gchar*>("--height"),
                     const_cast<gchar*>("32"),      const_cast<gchar*>("--SetDockType"),
                     const_cast<gchar*>("false"),   const_cast<gchar*>("--transparent"),
                     const_cast<gchar*>("false"),   nullptr};
    return g_spawn_async(nullptr, argv, nullptr,
                         GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                         nullptr, &pid_, nullptr);
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  ~TrayHost() { stop(); }

private:
  GPid pid_ = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The on-screen rectangle of the tray host's panel once it holds the icon (the only one).
std::optional<Rect> tray_icon_rect() {
  auto ids = run_tool({"xdotool", "search", "--classname", "^panel$"});
  if (!ids || ids->empty())
    return std::nullopt;
  std::string id = ids->substr(0, ids->find('\n'));
  auto geometry = run_tool({"xdotool", "getwindowgeometry", "--shell", id});
  if (!geometry)
    return std::nullopt;
  Rect r;
  std::istringstream lines(*geometry);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X")
      r.x = value;
    else if (key == "Y")
      r.y = value;
    else if (key == "WIDTH")
      r.width = value;
    else if (key == "HEIGHT")
      r.height = value;
  }
  if (r.width < 16 || r.height < 16)
    return std::nullopt;
  return r;
}

bool click(const Rect& r, int button) {
  std::string x = std::to_string(r.x + r.width / 2), y = std::to_string(r.y + r.height / 2);
  return run_tool({"xdotool", "mousemove", x, y}) &&
         run_tool({"xdotool", "click", std::to_string(button)});
}

bool keys(std::vector<std::string> names) {
  names.insert(names.begin(), {"xdotool", "key", "--delay", "60"});
  return run_tool(std::move(names)).has_value();
}

// True when a popup menu is on screen (asked on the event-loop thread).
bool menu_open(App& app) {
  bool open = false;
  (void)app.run_on_main_thread([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP &&
          gtk_widget_get_visible(w) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))))
        open = true;
    }
    g_list_free(all);
  });
  return open;
}

TEST(GtkTray, ClicksMenuVerdictAndCloseToTray) {
  TestPages pages("tray");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  TrayHost host;
  ASSERT_TRUE(host.start()) << "trayer did not start";
  // The tray's kind is chosen when it is set up: the tray manager must be there by then.
  ASSERT_TRUE(wait_until(tray_manager_running, kStepTime)) << "trayer took no tray selection";

  struct Seen {
    bool page_ready = false, icon_found = false;
    bool right_click_menu = false, main_hidden_after_right_click = false;
    std::string verdicts;
    bool verdict_showed_main = false;
    bool hidden_by_close = false, alive_after_close = false;
    bool left_click_showed_main = false, left_click_menu = false;
    bool screenshot = false;
  } seen;
  std::optional<Rect> icon;
  bool quit_ended_loop = false;

  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app); },
      [&](App& app) {
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        // The pushed list reaches the menu at the refresh thread's next pass; run one now.
        tray::tray_refresh_pass(app);
        seen.icon_found =
            wait_until([&] { return (icon = tray_icon_rect()).has_value(); }, kStepTime);
        if (!seen.icon_found)
          return;

        // Closing the main window hides it; the application keeps running.
        seen.hidden_by_close = send_close_request(app, "main") &&
                               wait_until([&] { return !visible(app, "main"); }, kStepTime);
        seen.alive_after_close = app.window("main") != nullptr;

        // A right click opens the menu and leaves the main window hidden.
        click(*icon, 3);
        seen.right_click_menu = wait_until([&] { return menu_open(app); }, kStepTime);
        seen.main_hidden_after_right_click = !visible(app, "main");
        seen.screenshot = screenshot("tray_menu.png");
        // show, approvals, the request's submenu, then its first usable entry: approve.
        keys({"Down", "Down", "Down", "Right", "Return"});
        wait_until([&] { return !pages.report("main-events").empty(); }, kStepTime);
        seen.verdicts = pages.report("main-events");
        seen.verdict_showed_main = wait_until([&] { return visible(app, "main"); }, kStepTime);

        // A left click brings the hidden main window back (and opens the menu too).
        send_close_request(app, "main");
        wait_until([&] { return !visible(app, "main"); }, kStepTime);
        click(*icon, 1);
        seen.left_click_showed_main = wait_until([&] { return visible(app, "main"); }, kStepTime);
        seen.left_click_menu = wait_until([&] { return menu_open(app); }, kStepTime);

        // The menu's last entry ends the application with exit code 0.
        keys({"Up", "Return"});
        quit_ended_loop =
            wait_until([&] { return !app.run_on_main_thread([] {}).ok(); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  // The origin the page pushed is stored trimmed; the page got null back.
  EXPECT_EQ(pages.report("origin-result"), "null");
  EXPECT_EQ(*tray::TRAY_ORIGIN.lock(), std::optional<std::string>("https://svc.example"));
  ASSERT_TRUE(seen.icon_found) << "the tray host did not embed the icon";
  EXPECT_TRUE(seen.hidden_by_close);
  EXPECT_TRUE(seen.alive_after_close);
  EXPECT_TRUE(seen.right_click_menu);
  EXPECT_TRUE(seen.main_hidden_after_right_click);
  EXPECT_EQ(seen.verdicts, kApproveFirstVerdict);
  EXPECT_TRUE(seen.verdict_showed_main);
  EXPECT_TRUE(seen.left_click_showed_main);
  EXPECT_TRUE(seen.left_click_menu);
  EXPECT_TRUE(quit_ended_loop) << "Quit did not end the event loop";
  EXPECT_TRUE(seen.screenshot);
}

// The tray host going away while the main window is hidden brings the window back, and a
// close after that minimises: nothing on screen would show the icon any more.
TEST(GtkTray, TheTrayLeavingBringsTheHiddenWindowBack) {
  TestPages pages("tray");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  TrayHost host;
  ASSERT_TRUE(host.start()) << "trayer did not start";
  ASSERT_TRUE(wait_until(tray_manager_running, kStepTime)) << "trayer took no tray selection";
  Iconifier wm;
  ASSERT_TRUE(wm.start());

  struct Seen {
    bool page_ready = false, icon_found = false, hidden_by_close = false;
    bool back_after_leave = false, close_minimized = false;
  } seen;

  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app); },
      [&](App& app) {
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        seen.icon_found = wait_until([&] { return tray_icon_rect().has_value(); }, kStepTime);
        if (!seen.icon_found)
          return;
        seen.hidden_by_close = send_close_request(app, "main") &&
                               wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host.stop();
        seen.back_after_leave = wait_until([&] { return reachable(app, "main"); }, kStepTime);
        // Shown again, then closed with no tray: minimised, never hidden.
        (void)app.window("main")->show();
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);
        unsigned long xid = x_window_of(app, "main");
        send_close_request(app, "main");
        seen.close_minimized = wait_until(
            [&] { return wm.requested().count(xid) != 0 && minimized(app, "main"); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.icon_found) << "the tray host did not embed the icon";
  EXPECT_TRUE(seen.hidden_by_close);
  EXPECT_TRUE(seen.back_after_leave) << "the window stayed hidden after the tray left";
  EXPECT_TRUE(seen.close_minimized);
}

TEST(GtkToast, InTheCornerAboveMainThenDoneOpenInboxAndHide) {
  TestPages pages("toast");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  struct Seen {
    bool payload_event = false;
    std::optional<XWindowFacts> toast, main;
    std::optional<PhysicalSize> inner;
    std::optional<PhysicalPosition> position;
    bool toast_visible = false, decorated = true, keep_above = false;
    bool screenshot = false;
    bool main_hidden = false, decided = false, main_after_inbox = false, toast_after_inbox = false;
    bool hid = false, toast_after_hide = true, toast_kept = false;
  } seen;
  auto step = [](App& app, const char* name) {
    (void)app.emit_to("approval-toast", "toast-test-step", json::Value(name));
  };
  auto both_have = [&](std::string_view event) {
    return pages.report("main-events").find(event) != std::string::npos &&
           pages.report("toast-events").find(event) != std::string::npos;
  };

  auto code = run_shell(
      [](App&) -> Status { return {}; },
      [&](App& app) {
        seen.payload_event =
            wait_until([&] { return !pages.report("toast-events").empty(); }, kPageTime);
        if (!seen.payload_event)
          return;
        auto toast = app.window("approval-toast");
        if (!toast)
          return;
        if (auto s = toast->inner_size())
          seen.inner = *s;
        if (auto p = toast->outer_position())
          seen.position = *p;
        seen.toast_visible = visible(app, "approval-toast");
        if (auto handle = std::dynamic_pointer_cast<GtkShellWindow>(toast)) {
          (void)app.run_on_main_thread([&] {
            seen.decorated = handle->decorated();
            seen.keep_above = handle->always_on_top();
          });
        }
        // The X server's view, once it shows the toast mapped where the app placed it.
        wait_until(
            [&] {
              seen.toast = x_facts(app, "approval-toast");
              return seen.toast && seen.toast->viewable && seen.position && seen.inner &&
                     seen.toast->x == seen.position->x && seen.toast->y == seen.position->y &&
                     seen.toast->width == static_cast<int>(seen.inner->width) &&
                     seen.toast->height == static_cast<int>(seen.inner->height);
            },
            kStepTime);
        seen.main = x_facts(app, "main");
        seen.screenshot = screenshot("toast_screen.png");

        // The toast page decides and asks for the inbox while the main window is hidden: the
        // main window comes back, both pages hear both events, and the toast stays up.
        auto main = app.window("main");
        seen.main_hidden = main && main->hide().ok() &&
                           wait_until([&] { return !visible(app, "main"); }, kStepTime);
        step(app, "decide");
        seen.decided = wait_until(
            [&] { return pages.reached("decided") && both_have("approval-toast-open-inbox"); },
            kStepTime);
        seen.main_after_inbox = visible(app, "main");
        seen.toast_after_inbox = visible(app, "approval-toast");

        // Then it hides itself: the window stays (hidden, for the next show).
        step(app, "hide");
        seen.hid = wait_until([&] { return pages.reached("hidden"); }, kStepTime);
        seen.toast_after_hide = visible(app, "approval-toast");
        seen.toast_kept = app.window("approval-toast") != nullptr;
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.payload_event) << "no payload event; stages: " << pages.stages();
  // The toast page found the first payload stored, and received the second as an event.
  const std::string first =
      R"({"item":{"payload":{"summary":"Delete the old reports"},"request_id":"req-1"},)"
      R"("extraCount":2,"origin":"https://svc.example","deviceId":"dev-1",)"
      R"("profileId":"prof-1","hostInstance":"host-1","approvalMethod":"simple",)"
      R"("quietMinutes":15})";
  const std::string second =
      R"({"item":{"payload":{"summary":"Delete the old reports"},"request_id":"req-1"},)"
      R"("extraCount":3,"origin":"https://svc.example","deviceId":"dev-1",)"
      R"("profileId":"prof-1","hostInstance":"host-1","approvalMethod":"simple",)"
      R"("quietMinutes":15})";
  EXPECT_EQ(pages.report("stored"), first);

  // 1920 by 1080 at scale 1: 416 and 404 pixels in from the bottom-right corner.
  EXPECT_EQ(seen.inner, (PhysicalSize{400, 340}));
  EXPECT_EQ(seen.position, (PhysicalPosition{1504, 676}));
  ASSERT_TRUE(seen.toast.has_value() && seen.main.has_value());
  EXPECT_EQ(seen.toast->x, 1504);
  EXPECT_EQ(seen.toast->y, 676);
  EXPECT_EQ(seen.toast->width, 400);
  EXPECT_EQ(seen.toast->height, 340);
  EXPECT_TRUE(seen.toast_visible);
  EXPECT_FALSE(seen.decorated);
  EXPECT_TRUE(seen.keep_above);
  EXPECT_GT(seen.toast->stacking, seen.main->stacking) << "the toast is above the main window";
  EXPECT_TRUE(seen.screenshot);

  // Done and open inbox go to every window; the payload event went to the toast only.
  ASSERT_TRUE(seen.main_hidden);
  ASSERT_TRUE(seen.decided) << "stages: " << pages.stages();
  const std::string done =
      R"({"event":"approval-toast-done","payload":{"decision":"approved","requestId":"req-1"}})";
  const std::string inbox =
      R"({"event":"approval-toast-open-inbox","payload":{"requestId":"req-1"}})";
  EXPECT_EQ(pages.report("main-events"), "[" + done + "," + inbox + "]");
  EXPECT_EQ(pages.report("toast-events"), R"([{"event":"approval-toast-payload","payload":)" +
                                              second + "}," + done + "," + inbox + "]");
  EXPECT_TRUE(seen.main_after_inbox) << "open inbox did not show the main window";
  EXPECT_TRUE(seen.toast_after_inbox);
  EXPECT_EQ(pages.report("kept"), second);

  ASSERT_TRUE(seen.hid) << "stages: " << pages.stages();
  EXPECT_FALSE(seen.toast_after_hide);
  EXPECT_TRUE(seen.toast_kept);
  EXPECT_EQ(pages.report("after-hide"), R"({"hidden":null,"stored":null})");
}

} // namespace
} // namespace vt::shell::gtk
