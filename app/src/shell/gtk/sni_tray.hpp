#pragma once
// A tray icon as a StatusNotifierItem, over libayatana-appindicator3: the library registers
// the item with the session bus's StatusNotifierWatcher and exports the GtkMenu it is given
// over D-Bus (com.canonical.dbusmenu), so a chosen entry arrives as that menu item's
// "activate". The host shows the menu itself and sends no button events. Internal to the
// GTK backend; on the event-loop thread only.

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/gtk/tray_icon_file.hpp"

namespace vt::shell::gtk {

class SniTray {
public:
  // Registration with the watcher goes on in the background; connected() says when it is
  // done. Without `icon` the item has no icon of its own.
  SniTray(const std::string& id, const std::string& title, const std::optional<TrayIconFile>& icon);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  void set_title(const std::string& title);
  // The item holds its own reference to `menu`.
  void set_menu(GtkMenu* menu);
  // Whether the watcher holds the item, so that a host shows it.
  bool connected() const { return connected_; }

private:
  static void on_connection_changed(GObject*, gboolean connected, gpointer self);

  GObject* indicator_ = nullptr; // the AppIndicator, owned
  bool connected_ = false;
};

} // namespace vt::shell::gtk
