// The GTK application: windows by label, events, monitors, components and the call router.

#include "shell/gtk/gtk_app.hpp"

#include <libnotify/notify.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "crypto/os_random.hpp"
#include "encoding/base64url.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "shell/gtk/page_policy.hpp"
#include "shell/window_options.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {

namespace {

// Takes ownership of error and frees it after copying its message. The fallback text is used when
// GLib gave no error or no message.
std::string error_text(GError* error, std::string_view fallback) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr)
    g_error_free(error);
  return text;
}

} // namespace

// Refuses empty images, buffers that are not exactly width*height*4 RGBA bytes, and sides above
// 65536; a 2x3 image needs 24 bytes. The pixels are copied into GBytes, and the pixbuf takes its
// own reference, so this one is released at once; the caller owns the result.
GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4 || image.width > 65536 ||
      image.height > 65536)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// GDK reports geometry in logical pixels, and multiplying by the scale gives physical ones, so a
// 1920x1080 area at scale 2 becomes 3840x2160. The scale is at least 1, negative sizes become 0,
// and the name is the model string, empty when GDK has none.
Monitor monitor_of(GdkMonitor* monitor) {
  Monitor m;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model != nullptr ? model : "";
  m.position = PhysicalPosition{area.x * scale, area.y * scale};
  m.size = PhysicalSize{static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                        static_cast<std::uint32_t>(std::max(0, area.height) * scale)};
  m.scale_factor = scale;
  return m;
}

GtkApp::GtkApp(config::AppContext context, std::shared_ptr<ManagedStates> states, Options options)
    : context_(std::move(context)), states_(std::move(states)), options_(options) {
  // Each application instance gets its body token from 16 bytes of OS randomness, encoded as
  // base64url.
  std::array<std::uint8_t, 16> random{};
  crypto::os_random_fill(random);
  body_token_ = encoding::base64url_encode(random);
}

GtkApp::~GtkApp() = default;

// The main-thread runner stops first, and quitting_ makes run_loop and exit skip GTK's loop. The
// map is swapped out under the lock, so widgets are destroyed without holding windows_mutex_ while
// lookups already see no windows.
void GtkApp::shutdown() {
  main_.stop();
  quitting_ = true;
  trays_.clear();
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows;
  {
    std::lock_guard<std::mutex> l(windows_mutex_);
    windows.swap(windows_);
  }
  for (auto& [label, w] : windows)
    w->destroy_widgets();
  windows.clear();
  if (web_context_ != nullptr) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  // libnotify is shut down only when these options enabled notifications.
  if (options_.notification && notify_is_initted())
    notify_uninit();
}

// Must run before any window is built, because it creates the web context, the ipc scheme and the
// router that windows and dispatch use. If the context cannot be made, nothing after it is set up.
Status GtkApp::start(InvokeHandler handler) {
  main_.start();
  web_context_ = webkit_web_context_new();
  if (web_context_ == nullptr)
    return err(std::string("the web engine could not be started"));
  refuse_downloads(web_context_);
  register_ipc_scheme(*this);
  // shared_from_this requires this object to be owned by a shared_ptr. The framework commands get
  // only a weak pointer from it.
  auto self = std::static_pointer_cast<GtkApp>(shared_from_this());
  router_ = std::make_unique<CommandRouter>(context_.authority,
                                            context_.config.build.frontend_url.origin(),
                                            std::move(handler), make_framework_commands(self));
  if (options_.notification && !notify_is_initted())
    notify_init(context_.config.product_name.c_str());
  return {};
}

Status GtkApp::create_configured_windows() {
  for (const auto& configured : context_.config.app.windows) {
    // Windows not marked for creation are skipped. The first failure stops the loop, and windows
    // built before it stay open.
    if (!configured.create)
      continue;
    auto made = build_window(options_of(configured));
    if (!made)
      return err(std::move(made).error());
  }
  return {};
}

int GtkApp::run_loop() {
  // If exit or shutdown set quitting_ before this point, gtk_main is never entered and the stored
  // code is returned at once.
  if (!quitting_)
    gtk_main();
  main_.stop();
  return exit_code_.load();
}

Result<std::string> GtkApp::page_url(std::string_view page) const {
  auto url = context_.config.build.frontend_url.join(page);
  if (!url)
    return err("invalid page url `" + std::string(page) + "`: " + url.error());
  return url->text();
}

std::vector<std::shared_ptr<GtkShellWindow>> GtkApp::windows() {
  std::lock_guard<std::mutex> l(windows_mutex_);
  std::vector<std::shared_ptr<GtkShellWindow>> out;
  for (auto& [label, w] : windows_)
    out.push_back(w);
  return out;
}

// Both lookups copy the shared_ptr under the lock, so the window stays valid for the caller even
// if it is removed from the map afterwards.
std::shared_ptr<GtkShellWindow> GtkApp::find(std::string_view label) {
  std::lock_guard<std::mutex> l(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<GtkShellWindow> GtkApp::find(WebKitWebView* view) {
  std::lock_guard<std::mutex> l(windows_mutex_);
  for (auto& [label, w] : windows_) {
    if (w->web_view() == view)
      return w;
  }
  return nullptr;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) { return find(label); }

Result<std::shared_ptr<GtkShellWindow>> GtkApp::build_window(const WindowOptions& settings) {
  // Labels are unique: a second window "main" is refused before any widget is made.
  if (find(settings.label))
    return err("a window with label `" + settings.label + "` already exists");
  auto url = page_url(settings.url);
  if (!url)
    return err(std::move(url).error());
  auto w = std::make_shared<GtkShellWindow>(std::static_pointer_cast<GtkApp>(shared_from_this()),
                                            settings.label);
  {
    std::lock_guard<std::mutex> l(windows_mutex_);
    windows_.emplace(settings.label, w);
  }
  Status built = w->build(settings, *url);
  if (!built) {
    std::lock_guard<std::mutex> l(windows_mutex_);
    windows_.erase(settings.label);
    return err(std::move(built).error());
  }
  return w;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowOptions& settings) {
  std::optional<Result<std::shared_ptr<Window>>> out;
  // Building touches GTK, so it runs on the main thread while this caller waits. The variable out
  // is filled only if the task ran, and hop carries the error when it could not run.
  Status hop = main_.run_and_wait([&] {
    auto made = build_window(settings);
    if (made)
      out.emplace(std::shared_ptr<Window>(*made));
    else
      out.emplace(err(std::move(made).error()));
  });
  if (!hop)
    return err(std::move(hop).error());
  return std::move(*out);
}

// Listeners registered by the window's previous page are dropped when the page changes.
void GtkApp::page_changed(const std::string& label) { events_.forget_window(label); }

void GtkApp::window_destroyed(const std::string& label) {
  events_.forget_window(label);
  bool none_left = false;
  {
    std::lock_guard<std::mutex> l(windows_mutex_);
    windows_.erase(label);
    // The emptiness check happens under the lock, but exit is called after the lock is released.
    // Closing the last window ends the application with code 0.
    none_left = windows_.empty();
  }
  // With its last window gone the application ends, as a close without a hook does.
  if (none_left)
    exit(0);
}

// The event name is JSON-encoded once, and the listener list is taken before moving to the main
// thread; with no listeners nothing is posted. Each window is looked up again there, so a closed
// or no longer alive window is skipped. A nullopt label means every matching listener is used.
Status GtkApp::deliver(std::string_view event, const std::string& payload_json,
                       std::optional<std::string_view> label) {
  std::string event_json;
  json::write_string(event_json, event);
  auto targets = events_.targets(event, label);
  if (targets.empty())
    return {};
  return main_.run_and_wait([&] {
    for (const auto& listener : targets) {
      auto w = find(listener.window_label);
      if (w && w->alive())
        w->evaluate(event_delivery_script(listener.handler, event_json, listener.id, payload_json));
    }
  });
}

// emit and emit_to serialize a JSON value, while the _json variants pass already-encoded text on
// as it is.
Status GtkApp::emit(std::string_view event, const json::Value& payload) {
  return deliver(event, json::write_value(payload), std::nullopt);
}

Status GtkApp::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  return deliver(event, json::write_value(payload), label);
}

Status GtkApp::emit_json(std::string_view event, std::string payload_json) {
  return deliver(event, payload_json, std::nullopt);
}

Status GtkApp::emit_json_to(std::string_view label, std::string_view event,
                            std::string payload_json) {
  return deliver(event, payload_json, label);
}

Result<Menu> GtkApp::create_menu(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

Result<std::shared_ptr<Tray>> GtkApp::create_tray(TraySettings settings) {
  return trays_.create(*this, std::move(settings));
}

std::shared_ptr<Tray> GtkApp::tray_by_id(std::string_view id) { return trays_.find(*this, id); }

// The GDK calls run on the main thread. Having no display or no primary monitor gives an empty
// optional rather than an error.
Result<std::optional<Monitor>> GtkApp::primary_monitor() {
  std::optional<Monitor> out;
  Status hop = main_.run_and_wait([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (m != nullptr)
      out = monitor_of(m);
  });
  if (!hop)
    return err(std::move(hop).error());
  return out;
}

Result<std::vector<Monitor>> GtkApp::available_monitors() {
  std::vector<Monitor> out;
  Status hop = main_.run_and_wait([&] {
    GdkDisplay* display = gdk_display_get_default();
    // Without a display, n is 0 and the list stays empty.
    int n = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(display, i))
        out.push_back(monitor_of(m));
    }
  });
  if (!hop)
    return err(std::move(hop).error());
  return out;
}

// An icon without pixels or size gives nothing back. Otherwise a copy of its RGBA bytes is
// returned.
std::optional<Image> GtkApp::default_window_icon() {
  const auto& icon = context_.default_window_icon;
  if (icon.rgba.empty() || icon.width == 0 || icon.height == 0)
    return std::nullopt;
  return Image{icon.width, icon.height,
               std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
}

// The code is stored first so run_loop can return it. Quitting runs on the main thread, directly
// when already there and posted otherwise; quitting_ lets only the first call quit, and
// gtk_main_quit is called only inside a running loop.
void GtkApp::exit(int code) {
  exit_code_.store(code);
  auto quit = [this] {
    if (quitting_)
      return;
    quitting_ = true;
    if (gtk_main_level() > 0)
      gtk_main_quit();
  };
  if (main_.is_current())
    quit();
  else
    main_.post(quit);
}

Status GtkApp::run_on_main_thread(std::function<void()> task) {
  return main_.run_and_wait(std::move(task));
}

// Launches the default handler for the URI, and a failure's GLib message becomes the error text.
Status GtkApp::open_url(std::string_view url) {
  std::string uri(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return err(error_text(error, "no application opens this address"));
  return {};
}

// The Status is dropped, since there is no caller to answer.
void GtkApp::open_externally(const std::string& uri) { (void)open_url(uri); }

void GtkApp::spawn_blocking(std::function<void()> work) { pool_.spawn(std::move(work)); }

// An empty body or icon is passed as null. The notification object is released right after show,
// and a libnotify error becomes the returned text.
Status GtkApp::notify(const std::string& title, const std::string& body, const std::string& icon) {
  if (!options_.notification || !notify_is_initted())
    return err(std::string("the notification component is not registered"));
  NotifyNotification* n = notify_notification_new(
      title.c_str(), body.empty() ? nullptr : body.c_str(), icon.empty() ? nullptr : icon.c_str());
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown)
    return err(error_text(error, "the notification could not be shown"));
  return {};
}

// router_ exists only after start() has succeeded.
config::AccessDecision GtkApp::admit(std::string_view command, std::string_view window_label,
                                     std::string_view origin) const {
  return router_->admit(command, window_label, origin);
}

void GtkApp::dispatch(config::AccessOutcome outcome, std::string command, InvokeBody body,
                      std::string window_label, Responder responder) {
  // The router receives an owning pointer to this application for the call.
  router_->dispatch(outcome, shared_from_this(), std::move(command), std::move(body),
                    std::move(window_label), std::move(responder));
}

} // namespace vt::shell::gtk
