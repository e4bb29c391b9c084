/*
 * Turns an unfocused always-on-top window into a layer-shell overlay surface on Wayland and
 * positions it there. make_overlay must run before the window is realized and decides whether the
 * layer path applies at all. place_overlay then only moves a window already set up that way, by
 * choosing the monitor and the right and bottom margins from the anchored corner. The remaining
 * helpers report whether a display is Wayland and whether unfocused on-top windows are possible on
 * it.
 */
#include "shell/gtk/overlay_window.hpp"

#include <algorithm>
#include <cmath>

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

namespace vt::shell::gtk {

namespace {

bool wayland_display(GdkDisplay* display) {
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

} // namespace

bool on_wayland(GtkWidget* window) {
  return window != nullptr && wayland_display(gtk_widget_get_display(window));
}

std::string position_unknown_text() { return "the position of a window is not known on Wayland"; }

bool display_shows_unfocused_on_top(GdkDisplay* display) {
  // A null display counts as not Wayland, so it answers true.
  return !wayland_display(display) || gtk_layer_is_supported();
}

bool make_overlay(GtkWindow* window, const WindowOptions& settings) {
  // Any failed condition returns false before any layer call, leaving the window an ordinary
  // toplevel.
  if (!settings.always_on_top || settings.focused || !on_wayland(GTK_WIDGET(window)) ||
      !gtk_layer_is_supported())
    return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, settings.label.c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // Other layer surfaces' exclusive zones (panels) do not push it: it sits in the corner of the
  // whole monitor.
  gtk_layer_set_exclusive_zone(window, -1);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  return true;
}

void place_overlay(GtkWindow* window, PhysicalPosition position) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  // floor rather than truncation keeps negative coordinates on the right monitor: at scale 2, x =
  // -3 gives -2, not -1.
  int x = static_cast<int>(std::floor(static_cast<double>(position.x) / scale));
  int y = static_cast<int>(std::floor(static_cast<double>(position.y) / scale));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr)
    return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_layer_set_monitor(window, monitor);
  // Worked example: at scale 2, position (3000, 1600) gives (1500, 800); on a 1920x1080 monitor at
  // the origin, a 300x200 window gets a right margin of 1920 - 1800 = 120 and a bottom margin of
  // 1080 - 1000 = 80.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, area.x + area.width - (x + width));
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, area.y + area.height - (y + height));
}

} // namespace vt::shell::gtk
