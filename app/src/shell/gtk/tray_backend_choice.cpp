// Probes of the desktop's tray hosts. Xlib's macros stay in this file.

#include "shell/gtk/tray_backend_choice.hpp"

#include <string>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

namespace vt::shell::gtk {

namespace {

// Used both as the watcher's bus name and as the interface name whose property is read in
// watcher_reports_host.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A host name must be strictly longer than this prefix: "org.kde.StatusNotifierHost-1234" counts,
// the bare prefix alone does not.
constexpr std::string_view kHostNamePrefix = "org.kde.StatusNotifierHost-";
// The desktop answers at once or not at all; a hung bus must not stall start-up for long.
constexpr int kBusCallTimeoutMs = 2000;

// Blocking call to the bus daemon with no cancellable and the error dropped; a timeout, an error
// or a reply that does not match `type` all give nullptr, and the caller owns any reply it gets.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                     G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr);
}

bool watcher_has_owner(GDBusConnection* bus) {
  GVariant* reply = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kWatcherName), "(b)");
  if (reply == nullptr)
    return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// A value of any type other than boolean counts as no host.
bool watcher_reports_host(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr)
    return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool host =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

bool host_name_on_bus(GDBusConnection* bus) {
  GVariant* reply = call_bus(bus, "ListNames", nullptr, "(as)");
  if (reply == nullptr)
    return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  // Stops at the first name that passes is_status_notifier_host_name.
  while (!found && g_variant_iter_next(names, "&s", &name))
    found = is_status_notifier_host_name(name);
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

} // namespace

// A live SNI host wins even over an XEmbed tray; a bare watcher loses to XEmbed. For example,
// watcher without host plus XEmbed gives StatusIcon, and the same without XEmbed gives
// StatusNotifierItem.
TrayBackend choose_tray_backend(bool xembed_tray_present, StatusNotifierState sni) {
  if (sni.watcher && sni.host)
    return TrayBackend::StatusNotifierItem;
  if (xembed_tray_present)
    return TrayBackend::StatusIcon;
  if (sni.watcher)
    return TrayBackend::StatusNotifierItem;
  return TrayBackend::NoHost;
}

bool is_status_notifier_host_name(std::string_view name) {
  return name.size() > kHostNamePrefix.size() &&
         name.substr(0, kHostNamePrefix.size()) == kHostNamePrefix;
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // For screen number 0 the selection is "_NET_SYSTEM_TRAY_S0".
  std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // With only_if_exists False the atom is created if it is missing; a selection without an owner
  // still reads as None.
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

StatusNotifierState status_notifier_state() {
  StatusNotifierState state;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return state;
  state.watcher = watcher_has_owner(bus);
  // The host probes run only when the watcher is owned, which saves two blocking calls of up to
  // 2000 ms each on desktops without one.
  state.host = state.watcher && watcher_reports_host(bus) && host_name_on_bus(bus);
  g_object_unref(bus);
  return state;
}

} // namespace vt::shell::gtk
