#include "gui_harness.hpp"

#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include <gtk/gtk.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/app_state.hpp"

namespace vt::shell::gtk {

namespace {

using Clock = std::chrono::steady_clock;

GdkWindow* gdk_window_of(GtkShellWindow& w) {
  GtkWindow* gw = w.gtk_window();
  return gw != nullptr ? gtk_widget_get_window(GTK_WIDGET(gw)) : nullptr;
}

// Runs `op` with the window's GdkWindow on the event-loop thread.
template <class F> void with_gdk_window(App& app, std::string_view label, F op) {
  auto handle = std::dynamic_pointer_cast<GtkShellWindow>(app.window(label));
  if (!handle)
    return;
  (void)app.run_on_main_thread([&] {
    if (GdkWindow* gdk = gdk_window_of(*handle))
      op(*handle, gdk);
  });
}

} // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TestPages::TestPages(const std::string& mode)
    : server(TRAY_GUI_PAGES, &reports, {{"@MODE@", mode}}) {}

bool TestPages::start() { return server.start(kFrontendPort) == kFrontendPort; }

std::string TestPages::stages() {
  std::lock_guard<std::mutex> l(reports.mutex);
  std::string out;
  for (const auto& s : reports.stages)
    out += (out.empty() ? "" : ", ") + s;
  return out;
}

std::optional<std::string> run_tool(std::vector<std::string> argv) {
  std::vector<gchar*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  gboolean ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                              &out, nullptr, &status, nullptr);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (!ran || !g_spawn_check_wait_status(status, nullptr))
    return std::nullopt;
  return text;
}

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
  std::string path = std::string(TRAY_GUI_OUTPUT) + "/" + name;
  std::filesystem::remove(path);
  std::error_code ec;
  return run_tool({"import", "-window", "root", path}) && std::filesystem::file_size(path, ec) > 0;
}

Result<int> run_shell(const std::function<Status(App&)>& setup,
                      const std::function<void(App&)>& drive) {
  auto context = config::app_context(config::FrontendAssets{});
  if (!context)
    return err("context: " + context.error());
  std::thread driver;
  // The driver may still look at the application after the loop has ended.
  std::shared_ptr<App> keep;
  auto builder = make_gtk_builder();
  builder->add_opener();
  builder->add_notification();
  builder->manage<app::AppState>();
  builder->manage<toast::ApprovalToastState>();
  builder->setup([&](App& app) -> Status {
    if (auto s = setup(app); !s)
      return s;
    keep = app.shared_from_this();
    driver = std::thread([&drive, &app] {
      drive(app);
      app.exit(0);
    });
    return {};
  });
  builder->invoke_handler(app::invoke_handler);
  auto code = builder->run(std::move(context).value());
  if (driver.joinable())
    driver.join();
  return code;
}

} // namespace vt::shell::gtk
