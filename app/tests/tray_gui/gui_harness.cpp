/*
 * Provides the window and tray helpers that the GTK tray and toast tests use on top of the shared
 * harness. Most window queries go through with_gdk_window. It finds the shell window by label,
 * takes its GTK shell form, and runs the query on the event-loop thread against the window's
 * GdkWindow. A label without such a window, or a window not yet realized, leaves each caller's
 * default answer (nullopt, 0 or false). reachable combines three queries in order: visible, then
 * minimized, then what X reports. TempDir gives each test a fresh directory and deletes it
 * afterwards.
 */
#include "gui_harness.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell.hpp"
#include "tray/tray_setup.hpp"

namespace vt::shell::gtk {

namespace {

// Null when the shell window has no GtkWindow or GTK has not yet realized it.
GdkWindow* gdk_window_of(GtkShellWindow& w) {
  GtkWindow* gw = w.gtk_window();
  return gw != nullptr ? gtk_widget_get_window(GTK_WIDGET(gw)) : nullptr;
}

// Runs `op` with the window's GdkWindow on the event-loop thread.
template <class F> void with_gdk_window(App& app, std::string_view label, F op) {
  // Only GTK shell windows carry a GdkWindow; any other kind or an unknown label skips `op`.
  auto handle = std::dynamic_pointer_cast<GtkShellWindow>(app.window(label));
  if (!handle)
    return;
  (void)app.run_on_main_thread([&] {
    if (GdkWindow* gdk = gdk_window_of(*handle))
      op(*handle, gdk);
  });
}

} // namespace

// Serves the tray test pages with "@MODE@" in the index page replaced by `mode`.
TestPages::TestPages(const std::string& mode) : FrontEnd(TRAY_GUI_PAGES, {{"@MODE@", mode}}) {}

bool visible(App& app, std::string_view label) {
  auto w = app.window(label);
  if (!w)
    return false;
  auto v = w->is_visible();
  return v.ok() && *v;
}

std::optional<XWindowFacts> x_facts(App& app, std::string_view label) {
  std::optional<XWindowFacts> out;
  with_gdk_window(app, label, [&](GtkShellWindow&, GdkWindow* gdk) { out = query_x_window(gdk); });
  return out;
}

unsigned long x_window_of(App& app, std::string_view label) {
  unsigned long xid = 0;
  with_gdk_window(app, label, [&](GtkShellWindow&, GdkWindow* gdk) { xid = x_window_id(gdk); });
  return xid;
}

WmView wm_view_of(App& app, std::string_view label) {
  WmView out;
  with_gdk_window(app, label, [&](GtkShellWindow&, GdkWindow* gdk) { out = wm_view(gdk); });
  return out;
}

bool minimized(App& app, std::string_view label) {
  bool out = false;
  with_gdk_window(app, label, [&](GtkShellWindow& w, GdkWindow*) { out = w.minimized(); });
  return out;
}

// A hidden window is never reachable; a minimized visible one counts because the taskbar shows it;
// otherwise the X server must report it viewable, and no X facts means false.
bool reachable(App& app, std::string_view label) {
  if (!visible(app, label))
    return false;
  if (minimized(app, label))
    return true;
  auto f = x_facts(app, label);
  return f && f->viewable;
}

bool send_close_request(App& app, std::string_view label) {
  bool sent = false;
  with_gdk_window(app, label, [&](GtkShellWindow&, GdkWindow* gdk) { sent = send_wm_delete(gdk); });
  return sent;
}

bool screenshot(const std::string& name) {
  return screenshot_to(std::string(TRAY_GUI_OUTPUT) + "/" + name);
}

Result<int> run_shell(const std::function<Status(App&)>& setup,
                      const std::function<void(App&)>& drive) {
  // The short form always turns on the system opener and notifications.
  return run_shell(ShellRun{.setup = setup, .opener_and_notification = true}, drive);
}

// False both when no tray with the app's id exists and when no host shows it.
bool tray_shown(App& app) {
  auto tray = app.tray_by_id(tray::kTrayId);
  return tray && tray->shown_by_host();
}

// If the directory cannot be made, path stays empty and the destructor removes nothing.
TempDir::TempDir() {
  if (gchar* made = g_dir_make_tmp("vantrel-tray-XXXXXX", nullptr)) {
    path = made;
    g_free(made);
  }
}

// The error_code overload makes a failed removal silent instead of throwing from the destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  if (!path.empty())
    std::filesystem::remove_all(path, ignored);
}

} // namespace vt::shell::gtk
