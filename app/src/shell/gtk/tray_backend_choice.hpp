#pragma once
// Which kind of tray icon the GTK backend makes, decided once, when the tray is created: a
// GtkStatusIcon where an XEmbed tray manager runs, else a StatusNotifierItem where a
// StatusNotifierWatcher is on the session bus, else none (the tray exists but nothing shows
// it). Kept free of GTK and X11 headers.

namespace vt::shell::gtk {

enum class TrayBackend { StatusIcon, StatusNotifierItem, NoHost };

// The choice itself, from what the desktop offers.
TrayBackend choose_tray_backend(bool xembed_tray_present, bool watcher_present);

// Whether an XEmbed tray manager owns the default screen's _NET_SYSTEM_TRAY_S<n> selection.
// False off X11. On the event-loop thread, with GTK started.
bool xembed_tray_present();
// Whether org.kde.StatusNotifierWatcher has an owner on the session bus. False without a
// session bus.
bool status_notifier_watcher_present();

} // namespace vt::shell::gtk
