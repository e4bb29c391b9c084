// The tray against the desktops' own hosts under Xvfb, each in a private D-Bus session:
// Debian's status-notifier-watcher and gtk-sni-tray-standalone dying and coming back, and
// LXQt's panel with its default plugins (an XEmbed tray beside its status notifier).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "desktop_programs.hpp"
#include "gui_harness.hpp"
#include "sni_host_client.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_setup.hpp"
#include "tray/tray_values.hpp"

namespace vt::shell::gtk {
namespace {

// Long enough that the refresh thread never wakes up during a test: the test runs the passes.
constexpr std::chrono::hours kNoRefresh{24};
// How long a window or an item may take to come back (a hang guard).
const std::chrono::milliseconds kBackTime = vt::test::scaled(std::chrono::seconds(10));

std::unique_ptr<Program> start_watcher() {
  auto watcher = std::make_unique<Program>(std::vector<std::string>{"status-notifier-watcher"});
  if (!watcher->started() ||
      !wait_until([] { return watcher_property("ProtocolVersion").has_value(); }, kStepTime))
    return nullptr;
  return watcher;
}

std::unique_ptr<Program> start_host() {
  auto host = std::make_unique<Program>(
      std::vector<std::string>{"gtk-sni-tray-standalone", "--top", "--beginning"});
  if (!host->started() ||
      !wait_until([] { return !bus_names("org.kde.StatusNotifierHost-").empty(); }, kStepTime))
    return nullptr;
  return host;
}

// Debian's watcher sends no signal when its host is killed (kded5 goes on claiming one): the
// host's own name leaving is what brings the hidden window back.
TEST(GtkSniDebianRestart, AHostKilledWhileTheWindowIsHiddenBringsItBack) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher) << "status-notifier-watcher did not take its name";
  auto host = start_host();
  ASSERT_TRUE(host) << "gtk-sni-tray-standalone did not take its name";
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  Iconifier wm;
  ASSERT_TRUE(wm.start()) << "no X display";

  struct Seen {
    bool shown = false, page_ready = false, hidden = false, back = false, shown_after = true;
    bool close_minimized = false;
    std::string watcher_says;
  } seen;
  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        seen.shown = wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.shown || !seen.page_ready)
          return;
        seen.hidden = send_close_request(app, "main") &&
                      wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host->stop(SIGKILL);
        seen.back = wait_until([&] { return reachable(app, "main"); }, kBackTime);
        seen.watcher_says = watcher_property("IsStatusNotifierHostRegistered").value_or("?");
        seen.shown_after = tray_shown(app);
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main"); }, kStepTime);
        send_close_request(app, "main");
        seen.close_minimized =
            wait_until([&] { return minimized(app, "main"); }, kStepTime) && visible(app, "main");
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.shown) << "the host never showed the item";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.hidden);
  EXPECT_TRUE(seen.back) << "the window stayed hidden after the host died (the watcher says "
                         << seen.watcher_says << ")";
  EXPECT_FALSE(seen.shown_after);
  EXPECT_TRUE(seen.close_minimized) << "closing with the host gone did not minimize";
}

// Restarted at once, the watcher may take its name before its object is up, and the first
// registration fails: it is sent again, every time.
TEST(GtkSniDebianRestart, ARestartedWatcherGetsTheItemBackEveryTime) {
  constexpr int kRounds = 10;
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher) << "status-notifier-watcher did not take its name";
  auto host = start_host();
  ASSERT_TRUE(host) << "gtk-sni-tray-standalone did not take its name";

  struct Seen {
    bool first = false;
    std::vector<int> lost;
    std::string error;
  } seen;
  auto code = run_shell([](App& app) { return tray::setup_tray(app, kNoRefresh); },
                        [&](App&) {
                          seen.first = wait_until(item_listed, kBackTime);
                          for (int round = 1; seen.first && round <= kRounds; ++round) {
                            host.reset();
                            watcher.reset();
                            watcher = start_watcher();
                            host = start_host();
                            if (!watcher || !host) {
                              seen.error = "the watcher or the host did not come back";
                              return;
                            }
                            if (!wait_until(item_listed, kBackTime))
                              seen.lost.push_back(round);
                          }
                        });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.first) << "the item never registered";
  ASSERT_EQ(seen.error, "");
  std::ostringstream lost;
  for (int round : seen.lost)
    lost << " " << round;
  EXPECT_TRUE(seen.lost.empty()) << "the item was not listed again after restarts" << lost.str()
                                 << " of " << kRounds;
}

// Two bars: the one that owns the watcher (Debian's watcher and host here) dies while the window
// is hidden, and the other (sni_host.py --standby --no-read) takes the watcher over, lists the
// item again and owns a host's name, but reads only the menu (refreshing one it built before),
// never the item's properties, so nothing shows it. Closing then minimises; once that host reads
// the item's properties, closing hides again.
TEST(GtkSniHandover, AWatcherTakenOverByAHostThatNeverReadsTheItemLeavesCloseMinimising) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher) << "status-notifier-watcher did not take its name";
  auto host = start_host();
  ASSERT_TRUE(host) << "gtk-sni-tray-standalone did not take its name";
  SniHost standby;
  ASSERT_TRUE(standby.start(SniHost::Mode::StandbyNoRead)) << standby.last_error();
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  Iconifier wm;
  ASSERT_TRUE(wm.start()) << "no X display";

  struct Seen {
    bool shown = false, page_ready = false, hidden = false, back = false, taken_over = false;
    bool menu_read = false, shown_after = true, close_minimized = false, still_visible = false;
    bool shown_once_read = false, close_hid = false, back_again = false;
    bool registered_again = false, menu_read_again = false, shown_after_menu_read = true;
    bool shown_after_props_read = false;
    std::string error;
  } seen;
  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        seen.shown = wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.shown || !seen.page_ready)
          return;
        seen.hidden = send_close_request(app, "main") &&
                      wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host->stop(SIGKILL);
        watcher->stop(SIGKILL);
        seen.back = wait_until([&] { return reachable(app, "main"); }, kBackTime);
        // The item registers with the new watcher, which claims a host whose name is on the bus.
        seen.taken_over = standby.ask("item 20", std::chrono::seconds(25)).has_value() &&
                          watcher_property("IsStatusNotifierHostRegistered") == "true";
        if (!seen.taken_over) {
          seen.error = standby.last_error();
          return;
        }
        // The bar refreshes the menu of the item it drew before the handover.
        seen.menu_read = standby.ask("layout /MenuBar").has_value();
        // Time for the item to hear the new watcher's answers.
        wait_until([&] { return tray_shown(app); }, std::chrono::seconds(2));
        seen.shown_after = tray_shown(app);
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);
        send_close_request(app, "main");
        seen.close_minimized = wait_until([&] { return minimized(app, "main"); }, kStepTime);
        seen.still_visible = visible(app, "main");
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);

        // The bar reads the item's properties at last, as a host does to draw it.
        seen.shown_once_read = standby.ask("props").has_value() &&
                               wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.close_hid = seen.shown_once_read && send_close_request(app, "main") &&
                         wait_until([&] { return !visible(app, "main"); }, kStepTime);

        // That watcher restarts: the item registers again, and neither the property read before
        // that nor a menu read after it counts; a property read after it does.
        standby.ask("watcher off");
        seen.back_again = wait_until([&] { return reachable(app, "main"); }, kBackTime);
        standby.ask("watcher on");
        seen.registered_again = standby.ask("item 20", std::chrono::seconds(25)).has_value();
        seen.menu_read_again = standby.ask("layout /MenuBar").has_value();
        wait_until([&] { return tray_shown(app); }, std::chrono::seconds(2));
        seen.shown_after_menu_read = tray_shown(app);
        seen.shown_after_props_read = standby.ask("props").has_value() &&
                                      wait_until([&] { return tray_shown(app); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.shown) << "the host never showed the item";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.hidden) << "closing with a host that shows the item did not hide";
  EXPECT_TRUE(seen.back) << "the window stayed hidden when the watcher's bar died";
  ASSERT_TRUE(seen.taken_over) << "the second watcher did not take the item: " << seen.error;
  ASSERT_TRUE(seen.menu_read) << standby.last_error();
  EXPECT_FALSE(seen.shown_after) << "shown by a host that read only the item's menu";
  EXPECT_TRUE(seen.close_minimized) << "closing did not minimise";
  EXPECT_TRUE(seen.still_visible) << "closing hid the window with nothing showing the item";
  EXPECT_TRUE(seen.shown_once_read) << "a host that reads the item was not noticed";
  EXPECT_TRUE(seen.close_hid) << "closing with a host that reads the item did not hide";
  EXPECT_TRUE(seen.back_again) << "the window stayed hidden when the watcher restarted";
  ASSERT_TRUE(seen.registered_again) << standby.last_error();
  ASSERT_TRUE(seen.menu_read_again) << standby.last_error();
  EXPECT_FALSE(seen.shown_after_menu_read)
      << "a property read before the item registered again, or a menu read, counted";
  EXPECT_TRUE(seen.shown_after_props_read)
      << "a property read after the registration was not noticed";
}

// GNOME Shell's AppIndicator extension runs a watcher that always claims a host, owns no
// host's bus name and owns the XEmbed tray: the XEmbed icon is used, as before, and closing
// hides the window while the icon is embedded.
TEST(GtkTrayBesideAWatcher, AWatcherWithNoHostNameLeavesTheXEmbedTrayInUse) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // What trayer says, for a start that takes no tray selection.
  std::string trayer_log = dir.path + "/trayer.log";
  Program trayer({"sh", "-c",
                  "exec trayer --edge top --align left --widthtype request --height 32 "
                  "--SetDockType false --transparent false 2> " +
                      trayer_log});
  ASSERT_TRUE(trayer.started()) << "trayer did not start";
  ASSERT_TRUE(wait_until(tray_manager_running, kStepTime))
      << "trayer took no tray selection; it said:\n"
      << run_tool({"cat", trayer_log}).value_or("");
  SniHost watcher;
  ASSERT_TRUE(watcher.start(SniHost::Mode::WatcherNoHostName)) << watcher.last_error();
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  struct Seen {
    bool shown = false, page_ready = false, listed = true, hidden = false;
  } seen;
  auto code = run_shell([](App& app) { return tray::setup_tray(app, kNoRefresh); },
                        [&](App& app) {
                          seen.shown = wait_until([&] { return tray_shown(app); }, kStepTime);
                          seen.page_ready =
                              wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
                          seen.listed = item_listed();
                          if (!seen.shown || !seen.page_ready)
                            return;
                          seen.hidden =
                              send_close_request(app, "main") &&
                              wait_until([&] { return !visible(app, "main"); }, kStepTime);
                        });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_TRUE(seen.shown) << "the XEmbed icon was not embedded";
  EXPECT_FALSE(seen.listed) << "the item was chosen for a watcher with no host on the bus";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  EXPECT_TRUE(seen.hidden) << "closing did not hide the window";
}

// The messages dbus-monitor printed, each its header line and the body lines under it.
std::vector<std::string> monitored(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty())
      continue;
    if (line[0] != ' ' || out.empty())
      out.push_back(line);
    else
      out.back() += "\n" + line;
  }
  return out;
}

std::vector<std::string> sent_to(const std::vector<std::string>& messages, const std::string& kind,
                                 const std::string& destination) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    std::string header = m.substr(0, m.find('\n'));
    if (header.rfind(kind, 0) == 0 &&
        header.find("destination=" + destination + " ") != std::string::npos)
      out.push_back(m);
  }
  return out;
}

// LXQt's default panel has an XEmbed tray and a status notifier: the item is used, the panel
// reads the count from its tooltip when told, and gets no error from the item.
TEST(GtkLxqt, ThePanelShowsTheItemAndReadsTheCountFromItsTooltip) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string& config = dir.path;
  // The settings an LXQt session gives its panel: the default configuration from /usr/share.
  std::string panel_log = config + "/panel.log";
  auto panel_up = [] {
    return tray_manager_running() && watcher_property("IsStatusNotifierHostRegistered") == "true" &&
           !bus_names("org.kde.StatusNotifierHost-").empty();
  };
  std::unique_ptr<Program> panel;
  std::string said;
  // Beside other helpers' X servers Qt is sometimes refused the display at its first try and
  // the panel ends at once; it is started again.
  for (int attempt = 0; attempt < 3 && !panel_up(); ++attempt) {
    panel = std::make_unique<Program>(std::vector<std::string>{
        "sh", "-c",
        "XDG_CONFIG_DIRS=/etc:/etc/xdg:/usr/share XDG_CONFIG_HOME=" + config +
            " XDG_CACHE_HOME=" + config + " QT_QPA_PLATFORM=xcb exec lxqt-panel 2> " + panel_log});
    ASSERT_TRUE(panel->started()) << "lxqt-panel did not start";
    wait_until([&] { return panel_up() || panel->ended(); }, kPageTime);
    said += run_tool({"cat", panel_log}).value_or("");
  }
  ASSERT_TRUE(panel_up())
      << "lxqt-panel did not put up both its tray and its status notifier; it said:\n"
      << said;
  std::string panel_bus = name_owner(bus_names("org.kde.StatusNotifierHost-").front());

  // Held to the end, so the item gets this same connection and its unique name.
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), &g_object_unref);
  ASSERT_NE(bus, nullptr);
  std::string ours = g_dbus_connection_get_unique_name(bus.get());
  std::string log = config + "/bus.log";
  std::string rules = "\"type='method_return',sender='" + ours + "'\" \"type='error',sender='" +
                      ours + "'\" \"type='signal',sender='" + ours + "',member='NewToolTip'\"";
  Program monitor({"sh", "-c", "exec stdbuf -oL dbus-monitor --session " + rules + " > " + log});
  ASSERT_TRUE(monitor.started());
  ASSERT_TRUE(wait_until([&] { return !monitored(log).empty(); }, kStepTime))
      << "dbus-monitor did not start";

  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  const std::string count_text = "Vantrel Desktop · 2 pending approvals";
  struct Seen {
    bool shown = false, listed = false, page_ready = false, told = false, read = false;
  } seen;
  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        seen.shown = wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.listed = wait_until(item_listed, kStepTime);
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.listed || !seen.page_ready)
          return;
        tray::tray_refresh_pass(app);
        seen.told = wait_until(
            [&] {
              for (const auto& m : monitored(log))
                if (m.rfind("signal", 0) == 0 && m.find("member=NewToolTip") != std::string::npos)
                  return true;
              return false;
            },
            kStepTime);
        seen.read = wait_until(
            [&] {
              for (const auto& m : sent_to(monitored(log), "method return", panel_bus))
                if (m.find(count_text) != std::string::npos)
                  return true;
              return false;
            },
            kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_TRUE(seen.shown) << "the item is not shown by the panel";
  ASSERT_TRUE(seen.listed) << "the panel's watcher does not list the item (XEmbed chosen?)";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  EXPECT_TRUE(seen.told) << "no NewToolTip for the new count";
  EXPECT_TRUE(seen.read) << "the panel did not read \"" << count_text << "\" from the item";
  std::string errors;
  for (const auto& m : sent_to(monitored(log), "error", panel_bus))
    errors += m + "\n";
  EXPECT_EQ(errors, "") << "the item answered the panel with errors";
}

// Budgie's own programs keep their settings in a folder of the test's (`config`): nothing of the
// test's user is read or written. budgie-panel ends at its first starts, while it writes its
// default layout (at times after it took the tray selection), and budgie-wm at times ends at
// once beside other X servers; a Budgie session starts them again, and so does the test.
std::unique_ptr<Program> start_budgie(const std::string& config, const std::string& command,
                                      const std::function<bool()>& up) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto started = std::make_unique<Program>(std::vector<std::string>{
        "sh", "-c",
        "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=" + config + " XDG_CACHE_HOME=" + config +
            " exec " + command + " 2>> " + config + "/said.log"});
    if (started->started() && wait_until([&] { return up() || started->ended(); }, kPageTime) &&
        up() &&
        !wait_until([&] { return started->ended(); }, vt::test::scaled(std::chrono::seconds(1))))
      return started;
  }
  return nullptr;
}

std::unique_ptr<Program> start_budgie_panel(const std::string& config) {
  return start_budgie(config, "budgie-panel", tray_manager_running);
}

// The middle of the XEmbed icon on screen, where the panel embeds it: the icon is a GtkPlug
// (its header would bring Xlib's macros in here).
std::optional<std::pair<int, int>> embedded_icon_middle(App& app) {
  std::optional<std::pair<int, int>> out;
  (void)app.run_on_main_thread([&] {
    GType plug = g_type_from_name("GtkPlug");
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      GdkWindow* gdk = gtk_widget_get_window(w);
      if (plug == 0 || !g_type_is_a(G_OBJECT_TYPE(w), plug) || gdk == nullptr ||
          !gtk_widget_get_mapped(w))
        continue;
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      out = std::make_pair(x + gdk_window_get_width(gdk) / 2, y + gdk_window_get_height(gdk) / 2);
    }
    g_list_free(all);
  });
  return out;
}

// The window as budgie-wm shows it: on screen, not minimised, neither for the window manager nor
// for GTK.
bool normal_on_screen(App& app) {
  WmView view = wm_view_of(app, "main");
  auto facts = x_facts(app, "main");
  return visible(app, "main") && !minimized(app, "main") && view.state == 1 && !view.hidden &&
         facts && facts->viewable;
}

bool minimized_for_all(App& app) {
  WmView view = wm_view_of(app, "main");
  return visible(app, "main") && minimized(app, "main") && view.hidden;
}

// GTK maps a window that was hidden while minimised minimised again, and budgie-wm then drops
// the unminimise and focus that follow the show. The panel's XEmbed tray dies while the window
// is hidden, the window comes back (minimised), the panel is started again, and the user closes
// the minimised window: one click on the icon shows it, not iconic.
TEST(GtkBudgie, AfterAPanelRestartOneClickShowsTheWindow) {
  constexpr int kRounds = 3;
  TempDir config;
  ASSERT_FALSE(config.path.empty());
  auto wm =
      start_budgie(config.path, "budgie-wm --x11 --replace --sm-disable", window_manager_running);
  ASSERT_TRUE(wm) << "budgie-wm did not take the screen; it said:\n"
                  << run_tool({"cat", config.path + "/said.log"}).value_or("");
  auto panel = start_budgie_panel(config.path);
  ASSERT_TRUE(panel) << "budgie-panel took no tray selection; it said:\n"
                     << run_tool({"cat", config.path + "/said.log"}).value_or("");
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  struct Seen {
    bool embedded = false, page_ready = false, hidden = false, back = false;
    bool embedded_again = false;
    std::string failed_step, not_shown;
  } seen;
  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        // A panel that still ends after its first start (see start_budgie) is started again.
        for (int attempt = 0; attempt < 3 && panel && !seen.embedded; ++attempt) {
          seen.embedded =
              wait_until([&] { return tray_shown(app) || panel->ended(); }, kStepTime) &&
              tray_shown(app);
          if (!seen.embedded && panel->ended())
            panel = start_budgie_panel(config.path);
        }
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.embedded || !seen.page_ready)
          return;
        seen.hidden = send_close_request(app, "main") &&
                      wait_until([&] { return !visible(app, "main"); }, kStepTime);
        panel->stop(SIGKILL);
        seen.back = wait_until([&] { return reachable(app, "main"); }, kBackTime);
        panel = start_budgie_panel(config.path);
        seen.embedded_again = panel && wait_until([&] { return tray_shown(app); }, kStepTime);
        if (!seen.back || !seen.embedded_again)
          return;
        // Rounds, since budgie-wm at times follows the focus step all the same. Under Xvfb it
        // also at times restores the window that came back minimised; the user then minimises it
        // (its title bar's button).
        for (int round = 0; round < kRounds; ++round) {
          if (!wait_until([&] { return minimized_for_all(app); }, std::chrono::seconds(2)))
            run_tool({"xdotool", "windowminimize", std::to_string(x_window_of(app, "main"))});
          if (!wait_until([&] { return minimized_for_all(app); }, kStepTime) ||
              !send_close_request(app, "main") ||
              !wait_until([&] { return !visible(app, "main"); }, kStepTime)) {
            seen.failed_step = "minimise and close, round " + std::to_string(round + 1);
            return;
          }
          auto icon = embedded_icon_middle(app);
          if (!icon || !run_tool({"xdotool", "mousemove", std::to_string(icon->first),
                                  std::to_string(icon->second), "click", "1"})) {
            seen.failed_step = "click the icon";
            return;
          }
          if (!wait_until([&] { return normal_on_screen(app); }, kStepTime)) {
            auto facts = x_facts(app, "main");
            WmView view = wm_view_of(app, "main");
            seen.not_shown = "round " + std::to_string(round + 1) + ": WM_STATE " +
                             std::to_string(view.state) +
                             (view.hidden ? ", _NET_WM_STATE_HIDDEN" : "") +
                             (minimized(app, "main") ? ", iconified for GTK" : "") +
                             (facts && facts->viewable ? "" : ", not viewable");
            return;
          }
          // The click opened the menu too.
          run_tool({"xdotool", "key", "Escape"});
        }
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.embedded) << "the panel did not embed the icon";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.hidden) << "closing did not hide the window";
  EXPECT_TRUE(seen.back) << "the window stayed hidden when the panel died";
  ASSERT_TRUE(seen.embedded_again) << "the restarted panel did not embed the icon";
  ASSERT_EQ(seen.failed_step, "") << "this step failed";
  EXPECT_EQ(seen.not_shown, "") << "one click did not show the window";
}

} // namespace
} // namespace vt::shell::gtk
