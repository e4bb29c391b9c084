#include "shell/gtk/sni_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace vt::shell::gtk {

namespace {

AppIndicator* indicator_of(GObject* object) { return APP_INDICATOR(object); }

} // namespace

SniTray::SniTray(const std::string& id, const std::string& title,
                 const std::optional<TrayIconFile>& icon) {
  // The library looks the icon name up in the folder, as hosts do with IconThemePath.
  AppIndicator* indicator =
      icon ? app_indicator_new_with_path(id.c_str(), icon->name.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                         icon->folder.c_str())
           : app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  indicator_ = G_OBJECT(indicator);
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(&SniTray::on_connection_changed), this);
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

SniTray::~SniTray() {
  g_signal_handlers_disconnect_by_data(indicator_, this);
  app_indicator_set_status(indicator_of(indicator_), APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
}

void SniTray::set_title(const std::string& title) {
  app_indicator_set_title(indicator_of(indicator_), title.c_str());
}

void SniTray::set_menu(GtkMenu* menu) { app_indicator_set_menu(indicator_of(indicator_), menu); }

void SniTray::on_connection_changed(GObject*, gboolean connected, gpointer self) {
  static_cast<SniTray*>(self)->connected_ = connected != FALSE;
}

} // namespace vt::shell::gtk
