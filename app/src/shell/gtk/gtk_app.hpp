#pragma once
// The GTK application behind the shell's App handle: the windows with their web views, the
// event listeners, the call router and the components. Internal to the GTK backend.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/events.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/ipc.hpp"
#include "shell/shell.hpp"

namespace vt::shell::gtk {

class GtkApp;

// One window: a GtkWindow holding one web view. Widgets are touched on the event-loop
// thread only; the other threads hop there through the app.
class GtkShellWindow final : public Window {
public:
  GtkShellWindow(std::weak_ptr<GtkApp> app, std::string label);
  ~GtkShellWindow() override;

  std::string label() const override { return label_; }

  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status unminimize() override;
  Status minimize() override;
  Result<bool> is_visible() override;

  Status set_inner_size(LogicalSize size) override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> outer_position() override;
  Status set_position(PhysicalPosition position) override;
  Result<double> scale_factor() override;

  void on_event(WindowEventHandler handler) override;

  // ---- used inside the backend, on the event-loop thread ----

  // Builds the widgets and starts loading `page_url`. Fails when the web view cannot be made.
  Status build(const WindowOptions& settings, const std::string& page_url);
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return web_view_; }
  // Destroys the widgets without running the window's handlers (application shutdown).
  void destroy_widgets();
  // Closes the window as if the user had asked (close-request handlers may cancel).
  Status request_close();
  // Evaluates `script` in the top frame of the page, ignoring its result.
  void evaluate(const std::string& script);

  // Runs `op` on the event-loop thread with the window known to be alive.
  template <class R, class F> R with_window(F op);

  int scale() const;
  bool resizable() const { return resizable_; }
  bool always_on_top() const { return always_on_top_; }
  void set_always_on_top_flag(bool on) { always_on_top_ = on; }
  // Opens the web inspector, or closes it when it is open.
  void toggle_devtools();
  bool decorated() const;
  bool minimized() const;
  bool maximized() const;
  bool fullscreen() const;
  bool focused() const;

  static std::string gone_text(std::string_view label);

private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_reload_timer(gpointer self);
  static void on_probe_done(GObject* client, GAsyncResult* result, gpointer probe);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_restart_timer(gpointer self);
  // Waits, then checks whether the page's address answers before loading it again.
  void schedule_reload();
  // Stops every wait for loading the page again.
  void stop_reload();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_inspector_closed(WebKitWebInspector*, gpointer self);
  void fire(WindowEvent& event);
  void release_handlers();

  std::weak_ptr<GtkApp> app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  bool resizable_ = true;
  bool always_on_top_ = false;
  bool overlay_ = false; // a layer surface (see overlay_window.hpp)
  bool devtools_open_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  // The page loaded again when it could not be loaded (the main window's only); empty: none.
  std::string reload_url_;
  bool load_failed_ = false;     // the current load failed
  bool error_page_next_ = false; // the next load is the engine's error page
  bool on_error_page_ = false;   // the current load is that error page
  bool failure_told_ = false;    // the failure line is out; again only after a page has loaded
  guint reload_timer_ = 0;
  GCancellable* probe_ = nullptr; // the connection attempt in flight
  // The window's own page, loaded again when its web process ends.
  std::string page_url_;
  guint restart_timer_ = 0;
  guint restart_seconds_ = 0;  // the last pause before a restart; 0: none yet
  gint64 restarted_at_us_ = 0; // when the page was last loaded again (monotonic clock)
  std::mutex handlers_mutex_;
  std::vector<WindowEventHandler> handlers_;
};

class GtkApp final : public App {
public:
  struct Options {
    bool opener = false;
    bool notification = false;
  };

  GtkApp(config::AppContext context, std::shared_ptr<ManagedStates> states, Options options);
  ~GtkApp() override;

  // ---- App ----
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& settings) override;
  Status emit(std::string_view event, const json::Value& payload) override;
  Status emit_to(std::string_view label, std::string_view event,
                 const json::Value& payload) override;
  Status emit_json(std::string_view event, std::string payload_json) override;
  Status emit_json_to(std::string_view label, std::string_view event,
                      std::string payload_json) override;
  Result<Menu> create_menu(std::vector<MenuItem> items) override;
  Result<std::shared_ptr<Tray>> create_tray(TraySettings settings) override;
  std::shared_ptr<Tray> tray_by_id(std::string_view id) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  bool shows_unfocused_on_top() override;
  Status show_notification(ActionNotification notification,
                           NotificationActionHandler on_action) override;
  void withdraw_notification(std::string_view tag) override;
  std::optional<Image> default_window_icon() override;
  void exit(int code) override;
  Status run_on_main_thread(std::function<void()> task) override;
  Status open_url(std::string_view url) override;
  void spawn_blocking(std::function<void()> work) override;
  ManagedStates& managed_states() override { return *states_; }

  // ---- backend ----

  // Opens the web context and the router. Call once on the event-loop thread.
  Status start(InvokeHandler handler);
  // Builds the context's configured windows.
  Status create_configured_windows();
  // Runs the main loop until exit(); answers the exit code.
  int run_loop();
  // Destroys the windows and the web context; call on the event-loop thread once the loop has
  // ended (or never ran). Handles held elsewhere then answer errors.
  void shutdown();

  const config::AppContext& context() const { return context_; }
  MainThread& main_thread() { return main_; }
  EventRegistry& events() { return events_; }
  WebKitWebContext* web_context() const { return web_context_; }
  const Options& options() const { return options_; }
  // The random token the front end's frames send with an IPC body they have made readable;
  // the scheme reads no body without it.
  const std::string& body_token() const { return body_token_; }

  // The URL a page path (or an absolute URL) resolves to against the front-end address.
  Result<std::string> page_url(std::string_view page) const;
  // The live windows, in label order.
  std::vector<std::shared_ptr<GtkShellWindow>> windows();
  std::shared_ptr<GtkShellWindow> find(std::string_view label);
  std::shared_ptr<GtkShellWindow> find(WebKitWebView* view);

  // Delivers an event to the listeners it reaches (on the event-loop thread).
  Status deliver(std::string_view event, const std::string& payload_json,
                 std::optional<std::string_view> label);
  // A window's page went away or the window is gone.
  void page_changed(const std::string& label);
  void window_destroyed(const std::string& label);
  // A link in a page that the URL opener takes over.
  void open_externally(const std::string& uri);
  // Shows a desktop notification through the notification component.
  Status notify(const std::string& title, const std::string& body, const std::string& icon);

  // One call from a page, with the caller's window and Origin as the engine reports them: the
  // access decision, taken before the body is read, then the admitted call with its body.
  config::AccessDecision admit(std::string_view command, std::string_view window_label,
                               std::string_view origin) const;
  void dispatch(config::AccessOutcome outcome, std::string command, InvokeBody body,
                std::string window_label, Responder responder);

private:
  Result<std::shared_ptr<GtkShellWindow>> build_window(const WindowOptions& settings);

  config::AppContext context_;
  std::shared_ptr<ManagedStates> states_;
  Options options_;
  MainThread main_;
  EventRegistry events_;
  BlockingPool pool_;
  WebKitWebContext* web_context_ = nullptr;
  std::string body_token_;
  std::unique_ptr<CommandRouter> router_;
  TrayIcons trays_;
  std::atomic<int> exit_code_{0};
  bool quitting_ = false;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  // The notifications with buttons shown now, by tag (event-loop thread only).
  struct ShownNotification;
  std::map<std::string, std::shared_ptr<ShownNotification>, std::less<>> notifications_;
  friend struct ShownNotification;
};

// A new pixbuf holding a copy of `image` (RGBA, 8 bits per channel); nullptr for an empty or
// malformed image. The caller owns the reference.
GdkPixbuf* pixbuf_of(const Image& image);

// The monitor of a GDK monitor, in physical pixels.
Monitor monitor_of(GdkMonitor* monitor);

} // namespace vt::shell::gtk

namespace vt::shell::gtk {

template <class R, class F> R GtkShellWindow::with_window(F op) {
  auto app = app_.lock();
  if (!app)
    return err(gone_text(label_));
  std::optional<R> out;
  Status hop = app->main_thread().run_and_wait([&] {
    if (!alive())
      out.emplace(err(gone_text(label_)));
    else
      out.emplace(op());
  });
  if (!hop)
    return err(std::move(hop).error());
  return std::move(*out);
}

} // namespace vt::shell::gtk
