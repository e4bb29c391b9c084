// Probes of the desktop's tray hosts. Xlib's macros stay in this file.

#include "shell/gtk/tray_backend_choice.hpp"

#include <string>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

namespace vt::shell::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The desktop answers at once or not at all; a hung bus must not stall start-up for long.
constexpr int kBusCallTimeoutMs = 2000;

} // namespace

TrayBackend choose_tray_backend(bool xembed_tray_present, bool watcher_present) {
  if (xembed_tray_present)
    return TrayBackend::StatusIcon;
  if (watcher_present)
    return TrayBackend::StatusNotifierItem;
  return TrayBackend::NoHost;
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr)
    return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

} // namespace vt::shell::gtk
