#pragma once
// The tray icon with its menu and handlers, close-to-tray for the main window, and the
// refresh thread that rewrites the tooltip and the menu from the values the front end pushed.

#include <chrono>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::tray {

inline constexpr const char *kTrayId = "vantrel-desktop-tray";
inline constexpr std::chrono::milliseconds kTrayRefreshPeriod{6000};

// Creates the tray (menu, tooltip, handlers, the default window icon when there is one),
// makes closing "main" hide it, and starts the refresh thread. Answers the framework's error
// of the menu or the tray; a thread that cannot be started ends the process.
Status setup_tray(shell::App &app, std::chrono::milliseconds refresh_period = kTrayRefreshPeriod);

// A left click released on the icon shows the main window; other tray events are ignored.
void tray_icon_event_handler(shell::App &app, const shell::TrayIconEvent &event);
// Passes the chosen entry's id on to handle_tray_menu_event.
void tray_menu_event_handler(shell::App &app, const std::string &id);
// A close request of the main window hides it instead.
void main_window_close_handler(shell::Window &main, shell::WindowEvent &event);

// One pass of the refresh thread: the tooltip from TRAY_PENDING_COUNT and a new menu from
// TRAY_PENDING_ITEMS set on the tray, when there is one. Every error is dropped.
void tray_refresh_pass(shell::App &app);
// The refresh thread's body: a pass after every period, without end.
[[noreturn]] void tray_tooltip_refresher(std::shared_ptr<shell::App> app,
                                         std::chrono::milliseconds period = kTrayRefreshPeriod);

} // namespace vt::tray
