// The tray on a Wayland session: headless sway (run_compositor.sh) with two waybars at their
// default configuration, in a private D-Bus session, the app's window on sway itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkwayland.h>
#include <glib.h>
#include <unistd.h>

#include "desktop_programs.hpp"
#include "gui_harness.hpp"
#include "tray/tray_setup.hpp"

namespace vt::shell::gtk {
namespace {

constexpr std::chrono::hours kNoRefresh{24};

// A method call dbus-monitor printed: who called what on which object.
struct Call {
  std::string sender, path, member;
};

std::string field(const std::string& header, const std::string& key) {
  auto at = header.find(" " + key + "=");
  if (at == std::string::npos)
    return "";
  at += key.size() + 2;
  auto end = header.find_first_of(" ;", at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::vector<Call> calls_in(const std::string& log) {
  std::ifstream in(log);
  std::vector<Call> out;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("method call ", 0) == 0)
      out.push_back({field(line, "sender"), field(line, "path"), field(line, "member")});
  return out;
}

bool is_property_read(const Call& c) {
  return c.path == "/StatusNotifierItem" && (c.member == "Get" || c.member == "GetAll");
}

// What `sender` called on the item from the `from`th call of the log on, for a message.
std::string calls_of(const std::vector<Call>& calls, std::size_t from, const std::string& sender) {
  std::string out;
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].sender == sender)
      out += " " + calls[i].path + " " + calls[i].member + ";";
  return out.empty() ? " none" : out;
}

// A waybar with the configuration a user gets from the package (/etc/xdg/waybar).
std::unique_ptr<Program> start_waybar(const std::string& dir, const std::string& name) {
  return std::make_unique<Program>(std::vector<std::string>{
      "sh", "-c",
      "XDG_CONFIG_HOME=" + dir + " NO_AT_BRIDGE=1 exec waybar 2> " + dir + "/" + name + ".log"});
}

std::string watcher_owner() { return name_owner("org.kde.StatusNotifierWatcher"); }

// Two waybars on sway: A owns the watcher, B starts and takes it over (waybar's watcher
// replaces the one that runs), and B draws the item. B dies: the watcher goes back to A and
// the item registers with it again, but A shows none of its items after such a handover, and
// reads only the menu of the item it had before (when the menu changes). Closing the window
// then leaves it on screen (sway has no minimised state); once a bar reads the item's
// properties again (B started again), closing hides the window.
TEST(GtkSway, TwoWaybarsTheOneLeftReadsOnlyTheMenuAndCloseLeavesTheWindowOnScreen) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string log = dir.path + "/bus.log";
  Program monitor({"sh", "-c",
                   "exec stdbuf -oL dbus-monitor --session "
                   "\"type='method_call',path='/StatusNotifierItem'\" "
                   "\"type='method_call',path='/MenuBar'\" > " +
                       log});
  ASSERT_TRUE(monitor.started());
  // dbus-monitor gives up its name once it has become a monitor.
  ASSERT_TRUE(wait_until(
      [&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("member=NameLost") != std::string::npos;
      },
      kStepTime))
      << "dbus-monitor did not start";

  auto bar_a = start_waybar(dir.path, "a");
  std::string a;
  ASSERT_TRUE(wait_until(
      [&] {
        a = watcher_owner();
        return !a.empty() && bus_names("org.kde.StatusNotifierHost-").size() == 1 &&
               watcher_property("IsStatusNotifierHostRegistered") == "true";
      },
      kPageTime))
      << "the first waybar put up no watcher and host; it said:\n"
      << run_tool({"cat", dir.path + "/a.log"}).value_or("");
  auto bar_b = start_waybar(dir.path, "b");
  std::string b;
  ASSERT_TRUE(wait_until(
      [&] {
        b = watcher_owner();
        return !b.empty() && b != a && bus_names("org.kde.StatusNotifierHost-").size() == 2 &&
               watcher_property("IsStatusNotifierHostRegistered") == "true";
      },
      kPageTime))
      << "the second waybar did not take the watcher over; it said:\n"
      << run_tool({"cat", dir.path + "/b.log"}).value_or("");

  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  // Each close request as the tray's own handler left it: whether the window was still shown.
  std::atomic<int> closes{0};
  std::atomic<bool> visible_after_close{false};
  // sway's own close request, as its kill binding sends.
  auto close = [&] {
    int before = closes.load();
    std::string criteria = "[pid=" + std::to_string(getpid()) + "] kill";
    return run_tool({"swaymsg", criteria}).has_value() &&
           wait_until([&] { return closes.load() > before; }, kStepTime);
  };

  struct Seen {
    bool on_wayland = false, shown = false, page_ready = false, hidden = false, back = false;
    bool back_with_a = false, menu_read_by_a = false, shown_with_a = true, stayed = false;
    bool b_again = false, shown_again = false, hidden_again = false;
    std::size_t mark = 0, mark_end = 0;
    std::string error;
  } seen;
  auto code = run_shell(
      [&](App& app) -> Status {
        if (auto s = tray::setup_tray(app, kNoRefresh); !s)
          return s;
        auto main = app.window("main");
        if (!main)
          return err("no main window");
        // Registered after the tray's own handler, so it sees what that one did.
        main->on_event([&app, &closes, &visible_after_close](WindowEvent& event) {
          if (event.kind() != WindowEvent::Kind::CloseRequested)
            return;
          visible_after_close = visible(app, "main");
          ++closes;
        });
        return {};
      },
      [&](App& app) {
        (void)app.run_on_main_thread(
            [&] { seen.on_wayland = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()); });
        seen.shown = wait_until([&] { return tray_shown(app); }, kPageTime);
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.shown || !seen.page_ready)
          return;
        seen.hidden = close() && !visible_after_close;
        if (!seen.hidden)
          return;

        std::size_t before_death = calls_in(log).size();
        bar_b->stop(SIGKILL);
        seen.back = wait_until([&] { return visible(app, "main"); }, kStepTime);
        seen.back_with_a =
            wait_until([&] { return watcher_owner() == a && item_listed(); }, kStepTime);
        seen.mark = before_death;
        if (!seen.back_with_a)
          return;
        // A changed menu: A's client of the menu it had before reads the new one.
        tray::tray_refresh_pass(app);
        seen.menu_read_by_a = wait_until(
            [&] {
              auto calls = calls_in(log);
              for (std::size_t i = before_death; i < calls.size(); ++i)
                if (calls[i].sender == a && calls[i].path == "/MenuBar")
                  return true;
              return false;
            },
            kStepTime);
        seen.shown_with_a = tray_shown(app);
        seen.stayed = close() && visible_after_close;
        seen.mark_end = calls_in(log).size();

        bar_b = start_waybar(dir.path, "b2");
        seen.b_again =
            wait_until([&] { return !watcher_owner().empty() && watcher_owner() != a; }, kPageTime);
        seen.shown_again = seen.b_again && wait_until([&] { return tray_shown(app); }, kPageTime);
        seen.hidden_again = seen.shown_again && close() && !visible_after_close;
      });

  ASSERT_TRUE(code.ok()) << code.error();
  auto calls = calls_in(log);
  EXPECT_TRUE(seen.on_wayland) << "the window is on X, not on sway";
  ASSERT_TRUE(seen.shown) << "the second waybar did not read the item; the watcher lists "
                          << watcher_property("RegisteredStatusNotifierItems").value_or("nothing")
                          << ", and the bars called:" << calls_of(calls, 0, a) << " (first),"
                          << calls_of(calls, 0, b) << " (second)";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.hidden) << "closing with the second waybar showing the item did not hide";
  EXPECT_TRUE(seen.back) << "the window stayed hidden when the second waybar died";
  ASSERT_TRUE(seen.back_with_a) << "the item did not register with the first waybar's watcher";
  // Until B is back (A then reads the item anew, from B's watcher).
  calls.resize(std::min(calls.size(), seen.mark_end));
  std::string reads_by_a = calls_of(calls, seen.mark, a);
  bool a_read_a_property = false;
  for (std::size_t i = seen.mark; i < calls.size(); ++i)
    a_read_a_property = a_read_a_property || (calls[i].sender == a && is_property_read(calls[i]));
  // What the bar does, as seen on sway 1.7 with waybar 0.9.17.
  EXPECT_TRUE(seen.menu_read_by_a)
      << "the first waybar did not read the changed menu; it called" << reads_by_a;
  EXPECT_FALSE(a_read_a_property) << "the first waybar read the item after the handover:"
                                  << reads_by_a;
  EXPECT_FALSE(seen.shown_with_a) << "shown by a bar that read only the menu:" << reads_by_a;
  EXPECT_TRUE(seen.stayed) << "closing hid the window with no bar showing the item";
  EXPECT_TRUE(seen.b_again) << "the second waybar, started again, did not take the watcher";
  EXPECT_TRUE(seen.shown_again) << "the second waybar, started again, did not read the item";
  EXPECT_TRUE(seen.hidden_again) << "closing with a bar that read the item did not hide";
}

} // namespace
} // namespace vt::shell::gtk
