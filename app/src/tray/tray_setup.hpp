#pragma once
// The tray icon with its menu and handlers, close-to-tray for the main window, and the
// refresh thread that rewrites the tooltip and the menu from the values the front end pushed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::tray {

inline constexpr const char* kTrayId = "vantrel-desktop-tray";
inline constexpr std::chrono::milliseconds kTrayRefreshPeriod{6000};

// Creates the tray (menu, tooltip, handlers, the default window icon when there is one),
// hooks the close of "main" (main_window_close_handler), and starts the refresh thread with
// `refresh_period`. Answers the framework's error of the menu or the tray; a thread that
// cannot be started ends the process.
Status setup_tray(shell::App& app, std::chrono::milliseconds refresh_period = kTrayRefreshPeriod);

// A left click released on the icon shows the main window; other tray events are ignored.
void tray_icon_event_handler(shell::App& app, const shell::TrayIconEvent& event);
// Passes the chosen entry's id on to handle_tray_menu_event.
void tray_menu_event_handler(shell::App& app, const std::string& id);
// A close request of the main window hides it instead while a tray host shows the tray, so
// the tray brings it back; with no host it minimizes it, so it stays reachable.
void main_window_close_handler(shell::App& app, shell::Window& main, shell::WindowEvent& event);
// When the last tray host goes away while "main" is hidden, the window comes back minimised:
// nothing else would bring it back.
void tray_host_change_handler(shell::App& app, bool shown);

// One pass of the refresh thread: the tooltip from TRAY_PENDING_COUNT and a new menu from
// TRAY_PENDING_ITEMS set on the tray, when there is one. Every error is dropped.
void tray_refresh_pass(shell::App& app);
// How the refresh thread waits for its next pass.
using TraySleep = std::function<void(std::chrono::milliseconds)>;

// The refresh thread's body: sleeps `period`, then a pass, over and over. It ends once the
// application is gone (at the sleep's end); in the product that is when the process ends.
void tray_tooltip_refresher(std::weak_ptr<shell::App> app, std::chrono::milliseconds period,
                            const TraySleep& sleep);
void tray_tooltip_refresher(std::weak_ptr<shell::App> app,
                            std::chrono::milliseconds period = kTrayRefreshPeriod);

// What the refresh thread with the real sleep last asked to sleep for; zero before its first
// sleep. Lets a test see the period the set-up hook chose without sleeping through it.
std::chrono::milliseconds last_refresh_sleep();

} // namespace vt::tray
