#pragma once
// Which kind of tray icon the GTK backend makes, decided once, when the tray is created: a
// StatusNotifierItem where a StatusNotifierWatcher reports a host that is on the bus, even
// when an XEmbed tray (a panel's, or a proxy that copies only the icon) also runs; else a
// GtkStatusIcon where an XEmbed tray manager runs; else a StatusNotifierItem where a watcher
// runs at all (a host may come later); else none (the tray exists but nothing shows it).
// Kept free of GTK and X11 headers.

#include <string_view>

namespace vt::shell::gtk {

enum class TrayBackend { StatusIcon, StatusNotifierItem, NoHost };

// What the session bus offers for StatusNotifierItems.
struct StatusNotifierState {
  bool watcher = false; // org.kde.StatusNotifierWatcher has an owner
  bool host = false;    // it reports a host, and a host's own name is on the bus
};

// The choice itself, from what the desktop offers.
TrayBackend choose_tray_backend(bool xembed_tray_present, StatusNotifierState sni);

// Whether a bus name is one a StatusNotifierHost owns (org.kde.StatusNotifierHost-<...>).
// Watchers can claim a host when none is left; the host's own name is the proof.
bool is_status_notifier_host_name(std::string_view name);

// Whether an XEmbed tray manager owns the default screen's _NET_SYSTEM_TRAY_S<n> selection.
// False off X11. On the event-loop thread, with GTK started.
bool xembed_tray_present();
// The watcher and its host on the session bus; nothing without a session bus.
StatusNotifierState status_notifier_state();

} // namespace vt::shell::gtk
