// One shell window: a GtkWindow with one WebKit web view.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/link_policy.hpp"
#include "shell/gtk/overlay_window.hpp"
#include "shell/gtk/page_policy.hpp"

namespace vt::shell::gtk {

namespace {

// Rounds a logical length to whole GTK units within [1, 1000000]. `!(logical >= 1)` is also true
// for NaN, so NaN, zero and negatives all give 1. For example, 799.5 gives 800, because lround
// rounds halves away from zero, 0.4 gives 1 and 2e6 gives 1000000.
int to_gtk(double logical) {
  if (!(logical >= 1))
    return 1;
  if (logical > 1e6)
    return 1000000;
  return static_cast<int>(std::lround(logical));
}

// Zero or negative lengths give 0; otherwise the length is multiplied by the scale, e.g. 800 at
// scale 2 gives 1600.
std::uint32_t to_physical(int length, int scale) {
  return length <= 0 ? 0u : static_cast<std::uint32_t>(length) * static_cast<std::uint32_t>(scale);
}

// The window whose page is loaded again once its address answers: the front end may start
// after the application.
constexpr std::string_view kReloadingWindow = "main";
// Seconds between two checks of the page's address.
constexpr guint kReloadSeconds = 2;
// Seconds one connection attempt may take.
constexpr guint kProbeTimeoutSeconds = 2;

// A page whose web process ended is loaded again after a pause: 1 s the first time; while the
// process keeps ending within a minute of the page's restart, each pause is twice the last, up
// to a minute. A page that has run for a minute starts from the shortest pause again.
constexpr guint kFirstRestartSeconds = 1;
constexpr guint kLongestRestartSeconds = 60;
// In microseconds, to compare with g_get_monotonic_time(): 60 × 1,000,000 = 60,000,000.
constexpr gint64 kSteadyMicroseconds = gint64{60} * G_USEC_PER_SEC;

// Builds the reason part of the stderr line for an ended web process; any reason not listed falls
// through to the generic text.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
  case WEBKIT_WEB_PROCESS_CRASHED:
    return "the web process crashed";
  case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    return "the web process exceeded its memory limit";
  case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
    return "the web process was ended through the engine's API";
  }
  return "the web process ended";
}

// One connection attempt; the window is only touched while `cancellable` is not cancelled.
struct Probe {
  // A raw pointer, dereferenced in on_probe_done only after the cancellable is seen not cancelled;
  // stop_reload cancels it before the window goes away.
  GtkShellWindow* window;
  // The probe's own reference, so the cancellation check still works after stop_reload has dropped
  // the window's reference.
  GCancellable* cancellable;
};

} // namespace

// Nothing is built here; alive() stays false until build() succeeds. The app is held weakly, so a
// window handle does not keep the application alive.
GtkShellWindow::GtkShellWindow(std::weak_ptr<GtkApp> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

GtkShellWindow::~GtkShellWindow() { destroy_widgets(); }

// The order matters. Timers and the probe stop first so no callback reaches this object later.
// Then the signals are disconnected, so GTK's destroy does not run on_destroy, Destroyed is not
// fired and the app is not told. Last, the fields are nulled so alive() is false.
void GtkShellWindow::destroy_widgets() {
  stop_reload();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (web_view_ != nullptr) {
      // The inspector is a separate object with its own "closed" connection to this window.
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(web_view_), this);
      g_signal_handlers_disconnect_by_data(web_view_, this);
    }
    GtkWidget* w = window_;
    window_ = nullptr;
    web_view_ = nullptr;
    gtk_widget_destroy(w);
  }
  release_handlers();
}

// `gone` is declared before the lock, so it is destroyed after the lock is released. The handlers'
// destructors, which may drop the last handle of this window, therefore run with handlers_mutex_
// unlocked.
void GtkShellWindow::release_handlers() {
  // Handlers may hold handles of this window; dropping them breaks the cycle.
  std::vector<WindowEventHandler> gone;
  std::lock_guard<std::mutex> l(handlers_mutex_);
  gone.swap(handlers_);
}

// For the label "main" this gives "window `main` no longer exists".
std::string GtkShellWindow::gone_text(std::string_view label) {
  return "window `" + std::string(label) + "` no longer exists";
}

// This fails only when the app is gone or the web view cannot be made. In both cases window_ stays
// null and the window counts as not alive.
Status GtkShellWindow::build(const WindowOptions& s, const std::string& page_url) {
  auto app = app_.lock();
  if (!app)
    return err(std::string("the application is not running"));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge goes into the top frame only. The body script below goes into every frame and is
  // bound to the front end's origin and the app's body token, at document start so it runs before
  // the page's own scripts.
  std::string bridge(bridge_script());
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference to the script, so the local one is dropped.
  webkit_user_script_unref(script);
  std::string bodies =
      ipc_body_script(app->context().config.build.frontend_url.origin(), app->body_token());
  script = webkit_user_script_new(bodies.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  const std::string& csp = app->context().config.app.security.csp;
  // With an empty CSP, nullptr is passed, so no default content security policy is set.
  GObject* object = G_OBJECT(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(), "user-content-manager", content,
      "default-content-security-policy", csp.empty() ? nullptr : csp.c_str(), nullptr));
  // The web view holds the manager from here on; this drops only the reference that
  // webkit_user_content_manager_new returned.
  g_object_unref(content);
  if (object == nullptr || !WEBKIT_IS_WEB_VIEW(object)) {
    if (object != nullptr)
      g_object_unref(g_object_ref_sink(object));
    return err(std::string("the web view could not be created"));
  }
  // Still floating here. gtk_container_add below sinks it, and from then on the GtkWindow owns it.
  web_view_ = WEBKIT_WEB_VIEW(object);
#ifdef VANTREL_WEB_INSPECTOR
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view_), TRUE);
#endif
  const config::Url& origin = app->context().config.build.frontend_url;
  // The stay flag is true when departure() finds the page inside the front end's origin.
  // open_externally stays empty unless the opener component is enabled.
  PagePolicy policy{origin, departure(page_url, origin) == Departure::Stay, s.drag_drop, {}};
  if (app->options().opener)
    policy.open_externally = [weak = app_](const std::string& uri) {
      if (auto a = weak.lock())
        a->open_externally(uri);
    };
  apply_page_policy(web_view_, std::move(policy));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  // make_overlay runs before the other settings. Its answer later decides whether set_position
  // goes through place_overlay.
  overlay_ = make_overlay(win, s);
  gtk_window_set_title(win, s.title.c_str());
  resizable_ = s.resizable;
  if (s.inner_size) {
    int w = to_gtk(s.inner_size->width);
    int h = to_gtk(s.inner_size->height);
    gtk_window_set_default_size(win, w, h);
    // A size request on the web view pins a window that is not resizable to that content size. A
    // resizable window only gets the default size.
    if (!s.resizable)
      gtk_widget_set_size_request(GTK_WIDGET(web_view_), w, h);
  }
  // For a resizable window the size request acts as the minimum. For example, inner 800×600 with a
  // minimum of 400×300 opens at 800×600 and can shrink to 400×300.
  if (s.min_inner_size && s.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), to_gtk(s.min_inner_size->width),
                                to_gtk(s.min_inner_size->height));
  gtk_window_set_resizable(win, s.resizable ? TRUE : FALSE);
  if (s.center)
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, s.decorations ? TRUE : FALSE);
  always_on_top_ = s.always_on_top;
  gtk_window_set_keep_above(win, s.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, s.skip_taskbar ? TRUE : FALSE);
  // Both hints are set so the window is also left out of pagers and workspace switchers.
  gtk_window_set_skip_pager_hint(win, s.skip_taskbar ? TRUE : FALSE);
  if (!s.focused)
    gtk_window_set_focus_on_map(win, FALSE);
  // A transparent window needs the screen's RGBA visual when there is one, an app-paintable window
  // so GTK paints no background, and a clear web view background.
  if (s.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (visual != nullptr)
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
  if (auto icon = app->default_window_icon()) {
    // pixbuf_of returns a new reference; the window takes its own, so the local one is released.
    if (GdkPixbuf* pixbuf = pixbuf_of(*icon)) {
      gtk_window_set_icon(win, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkShellWindow::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkShellWindow::on_load_changed), this);
  // page_url_ is set before the termination handler is connected, because on_restart_timer loads
  // it.
  page_url_ = page_url;
  g_signal_connect(web_view_, "web-process-terminated",
                   G_CALLBACK(&GtkShellWindow::on_web_process_terminated), this);
  // Only the window labelled "main" keeps reload_url_ and listens for failed loads. In every other
  // window reload_url_ stays empty.
  if (label_ == kReloadingWindow) {
    reload_url_ = page_url;
    g_signal_connect(web_view_, "load-failed", G_CALLBACK(&GtkShellWindow::on_load_failed), this);
  }
  g_signal_connect(webkit_web_view_get_inspector(web_view_), "closed",
                   G_CALLBACK(&GtkShellWindow::on_inspector_closed), this);
  // Link clicks are handed to decide-policy only when the opener component is enabled.
  if (app->options().opener)
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkShellWindow::on_decide_policy),
                     this);

  gtk_widget_show(GTK_WIDGET(web_view_));
  // The web view is always shown; the window itself only when the settings ask, and a hidden
  // window still loads its page.
  if (s.visible)
    gtk_widget_show(window_);
  // The load starts asynchronously; build() returns before the page has loaded.
  webkit_web_view_load_uri(web_view_, page_url.c_str());
  return {};
}

// The handlers are copied under the lock and called outside it. A handler may therefore call
// on_event, or end up in release_handlers, without a deadlock; handlers added during a fire are
// not called until the next one.
void GtkShellWindow::fire(WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard<std::mutex> l(handlers_mutex_);
    handlers = handlers_;
  }
  for (auto& h : handlers)
    h(event);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  w->fire(event);
  // TRUE stops GTK from destroying the window; any handler that prevented the close keeps it open.
  return event.close_prevented() ? TRUE : FALSE;
}

// This runs when GTK destroys the window, after a user close that was not prevented or after
// request_close.
void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  auto app = w->app_.lock();
  // Keeps this object alive to the end of the function even if window_destroyed drops the app's
  // last reference to it.
  std::shared_ptr<GtkShellWindow> keep = app ? app->find(w->label_) : nullptr;
  w->stop_reload();
  if (w->web_view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(w->web_view_), w);
    g_signal_handlers_disconnect_by_data(w->web_view_, w);
  }
  // The fields are nulled before Destroyed fires, so handlers that call back into the window find
  // it not alive.
  w->window_ = nullptr;
  w->web_view_ = nullptr;
  WindowEvent event(WindowEvent::Kind::Destroyed);
  w->fire(event);
  w->release_handlers();
  if (app)
    app->window_destroyed(w->label_);
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  // The full state mask is stored; minimized(), maximized() and fullscreen() read it, and it keeps
  // its last value after destruction.
  static_cast<GtkShellWindow*>(self)->state_ = e->new_window_state;
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event(WindowEvent::Kind::Focused);
  static_cast<GtkShellWindow*>(self)->fire(event);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event(WindowEvent::Kind::Unfocused);
  static_cast<GtkShellWindow*>(self)->fire(event);
  return FALSE;
}

// Compares the event with the last geometry seen. Because the fields start at zero, the first
// event, e.g. at (100, 50) with 800×600, fires both Moved and Resized.
gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  bool moved = e->x != w->last_x_ || e->y != w->last_y_;
  bool resized = e->width != w->last_w_ || e->height != w->last_h_;
  w->last_x_ = e->x;
  w->last_y_ = e->y;
  w->last_w_ = e->width;
  w->last_h_ = e->height;
  if (moved) {
    WindowEvent event(WindowEvent::Kind::Moved);
    w->fire(event);
  }
  if (resized) {
    WindowEvent event(WindowEvent::Kind::Resized);
    w->fire(event);
  }
  return FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  // The page's listeners die with it; a new page registers its own.
  if (load == WEBKIT_LOAD_COMMITTED) {
    if (auto app = w->app_.lock())
      app->page_changed(w->label_);
  }
  // A failed load is followed by one of the engine's error page, which is no page loaded.
  if (load == WEBKIT_LOAD_STARTED) {
    w->on_error_page_ = w->error_page_next_;
    w->error_page_next_ = false;
    w->load_failed_ = false;
  } else if (load == WEBKIT_LOAD_FINISHED && !w->load_failed_ && !w->on_error_page_) {
    w->failure_told_ = false;
  }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  // A load replaced by another navigation is no failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  w->load_failed_ = true;
  w->error_page_next_ = true;
  // This is an exact string comparison, so a failure at any other URI shows the error page but
  // schedules no reload.
  if (uri == nullptr || w->reload_url_ != uri)
    return FALSE;
  // Only the first failure of a run is logged; the later reload attempts stay silent.
  if (!w->failure_told_) {
    w->failure_told_ = true;
    std::fprintf(stderr,
                 "vantrel-desktop: the page %s could not be loaded (loading it again once the "
                 "address answers): %s\n",
                 uri, error != nullptr ? error->message : "unknown error");
    std::fflush(stderr);
  }
  w->schedule_reload();
  return FALSE; // the engine's error page stays until the page loads
}

void GtkShellWindow::schedule_reload() {
  // At most one reload timer or probe exists at a time, and nothing is scheduled once the widgets
  // are gone.
  if (reload_timer_ != 0 || probe_ != nullptr || web_view_ == nullptr)
    return;
  reload_timer_ = g_timeout_add_seconds(kReloadSeconds, &GtkShellWindow::on_reload_timer, this);
}

// This also cancels a pending restart, so destroy_widgets and on_destroy leave no timer pointing
// at this object.
void GtkShellWindow::stop_reload() {
  if (reload_timer_ != 0) {
    g_source_remove(reload_timer_);
    reload_timer_ = 0;
  }
  if (restart_timer_ != 0) {
    g_source_remove(restart_timer_);
    restart_timer_ = 0;
  }
  if (probe_ != nullptr) {
    // The callback still runs; it sees the cancellation and leaves this window alone.
    g_cancellable_cancel(probe_);
    g_object_unref(probe_);
    probe_ = nullptr;
  }
}

// The timer id is cleared first because returning G_SOURCE_REMOVE ends the source. Each cycle
// waits 2 s, then tries to connect for up to 2 s, with port 80 when the URI names no port.
gboolean GtkShellWindow::on_reload_timer(gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->reload_timer_ = 0;
  if (w->web_view_ == nullptr)
    return G_SOURCE_REMOVE;
  w->probe_ = g_cancellable_new();
  auto* probe = new Probe{w, G_CANCELLABLE(g_object_ref(w->probe_))};
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kProbeTimeoutSeconds);
  g_socket_client_connect_to_uri_async(client, w->reload_url_.c_str(), 80, w->probe_,
                                       &GtkShellWindow::on_probe_done, probe);
  // The pending asynchronous connect holds its own reference to the client, so the local one can
  // go.
  g_object_unref(client);
  return G_SOURCE_REMOVE;
}

// Only whether a connection was made matters; the connection is closed at once and the error text
// is discarded.
void GtkShellWindow::on_probe_done(GObject* client, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &error);
  const bool answered = connection != nullptr;
  if (connection != nullptr) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  if (error != nullptr)
    g_error_free(error);
  const bool cancelled = g_cancellable_is_cancelled(probe->cancellable);
  GtkShellWindow* w = probe->window;
  g_object_unref(probe->cancellable);
  delete probe;
  // A cancelled probe belongs to a window that has stopped reloading or is gone, so `w` is not
  // touched.
  if (cancelled)
    return;
  g_object_unref(w->probe_);
  w->probe_ = nullptr;
  if (w->web_view_ == nullptr)
    return;
  // Success loads the page again; failure starts another 2 s wait, and this repeats until the
  // address answers or the window goes.
  if (answered)
    webkit_web_view_load_uri(w->web_view_, w->reload_url_.c_str());
  else
    w->schedule_reload();
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  // Repeated terminations while a restart is pending are ignored, and so is a window with no
  // widgets.
  if (w->restart_timer_ != 0 || w->web_view_ == nullptr)
    return;
  // The page's listeners died with it; the restart below is the only load to wait for.
  if (auto app = w->app_.lock())
    app->page_changed(w->label_);
  // Any pending reload probe is cancelled, because the restart loads page_url_ itself.
  w->stop_reload();
  const gint64 now = g_get_monotonic_time();
  // Trace: 1 s first, then 2, 4, 8, 16, 32, then 60 (min(64, 60)) and 60 again while each crash
  // comes within 60 s of the last restart. A crash at least 60 s after a restart drops back to 1
  // s.
  if (w->restart_seconds_ == 0 || now - w->restarted_at_us_ >= kSteadyMicroseconds)
    w->restart_seconds_ = kFirstRestartSeconds;
  else
    w->restart_seconds_ = std::min(w->restart_seconds_ * 2, kLongestRestartSeconds);
  std::fprintf(stderr,
               "vantrel-desktop: the web process of window `%s` ended (loading its page again in "
               "%u s): %s\n",
               w->label_.c_str(), w->restart_seconds_, termination_text(reason));
  std::fflush(stderr);
  w->restart_timer_ =
      g_timeout_add_seconds(w->restart_seconds_, &GtkShellWindow::on_restart_timer, w);
}

gboolean GtkShellWindow::on_restart_timer(gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->restart_timer_ = 0;
  if (w->web_view_ != nullptr) {
    // The restart time is recorded when the load starts, not when the process ended; the next
    // backoff step is measured from here.
    w->restarted_at_us_ = g_get_monotonic_time();
    webkit_web_view_load_uri(w->web_view_, w->page_url_.c_str());
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  // Only navigations and new-window requests made by clicking a link are considered. Everything
  // else returns FALSE and keeps WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr)
    return FALSE;
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  LinkClick click;
  click.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  click.button = webkit_navigation_action_get_mouse_button(action);
  click.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  click.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  if (!opens_externally(click, uri))
    return FALSE;
  // The page does not navigate; the link goes to the app's opener, and TRUE tells WebKit the
  // decision is made.
  webkit_policy_decision_ignore(decision);
  if (auto app = static_cast<GtkShellWindow*>(self)->app_.lock())
    app->open_externally(uri);
  return TRUE;
}

void GtkShellWindow::on_inspector_closed(WebKitWebInspector*, gpointer self) {
  // Keeps the flag right when the inspector is closed from its own window, so the next toggle
  // opens it again.
  static_cast<GtkShellWindow*>(self)->devtools_open_ = false;
}

void GtkShellWindow::toggle_devtools() {
  if (web_view_ == nullptr)
    return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view_);
  if (devtools_open_)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  // The flag is flipped rather than read back from the inspector, which is why on_inspector_closed
  // must keep it in step.
  devtools_open_ = !devtools_open_;
}

void GtkShellWindow::on_event(WindowEventHandler handler) {
  std::lock_guard<std::mutex> l(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

// Never below 1, and 1 once the widgets are gone, so the division in set_position is never by
// zero.
int GtkShellWindow::scale() const {
  return window_ != nullptr ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1;
}

bool GtkShellWindow::decorated() const {
  return window_ != nullptr && gtk_window_get_decorated(GTK_WINDOW(window_));
}
bool GtkShellWindow::minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool GtkShellWindow::maximized() const { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
bool GtkShellWindow::fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool GtkShellWindow::focused() const {
  return window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_));
}

Status GtkShellWindow::show() {
  return with_window<Status>([&]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}

Status GtkShellWindow::hide() {
  return with_window<Status>([&]() -> Status {
    gtk_widget_hide(window_);
    // GTK maps a window hidden while minimised minimised again, and a window manager may then
    // drop the unminimise and focus that follow the show (budgie-wm does): the hidden window
    // keeps no minimised state. Once it is unmapped this only changes GTK's own record.
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Status GtkShellWindow::set_focus() {
  return with_window<Status>([&]() -> Status {
    // Present shows the window if it is hidden, raises it and asks the window manager for focus.
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Status GtkShellWindow::unminimize() {
  return with_window<Status>([&]() -> Status {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Status GtkShellWindow::minimize() {
  return with_window<Status>([&]() -> Status {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() {
  return with_window<Result<bool>>(
      [&]() -> Result<bool> { return gtk_widget_get_visible(window_) != FALSE; });
}

Status GtkShellWindow::set_inner_size(LogicalSize size) {
  return with_window<Status>([&]() -> Status {
    int w = to_gtk(size.width);
    int h = to_gtk(size.height);
    // A window that is not resizable was pinned by a size request in build(). Without updating the
    // request, the old size would stay the minimum and the resize could not shrink it.
    if (!resizable_)
      gtk_widget_set_size_request(GTK_WIDGET(web_view_), w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return {};
  });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
  return with_window<Result<PhysicalSize>>([&]() -> Result<PhysicalSize> {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    // GTK gives the size in logical units; at scale 2, 800×600 becomes 1600×1200.
    return PhysicalSize{to_physical(w, scale()), to_physical(h, scale())};
  });
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
  return with_window<Result<PhysicalSize>>([&]() -> Result<PhysicalSize> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    int w = 0, h = 0;
    // With a GdkWindow the frame extents include the decorations. Before the window is realised,
    // it falls back to the window size, which excludes them.
    if (gdk != nullptr) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      w = frame.width;
      h = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    }
    return PhysicalSize{to_physical(w, scale()), to_physical(h, scale())};
  });
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
  return with_window<Result<PhysicalPosition>>([&]() -> Result<PhysicalPosition> {
    // On Wayland no position can be read, so an error is returned instead of a guess.
    if (on_wayland(window_))
      return err(position_unknown_text());
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return PhysicalPosition{x * scale(), y * scale()};
  });
}

Status GtkShellWindow::set_position(PhysicalPosition position) {
  return with_window<Status>([&]() -> Status {
    if (overlay_) {
      place_overlay(GTK_WINDOW(window_), position);
      return {};
    }
    int s = scale();
    // Physical pixels are divided by the scale with integer division: (1001, 500) at scale 2 moves
    // the window to (500, 250).
    gtk_window_move(GTK_WINDOW(window_), position.x / s, position.y / s);
    return {};
  });
}

Result<double> GtkShellWindow::scale_factor() {
  return with_window<Result<double>>(
      [&]() -> Result<double> { return static_cast<double>(scale()); });
}

Status GtkShellWindow::request_close() {
  return with_window<Status>([&]() -> Status {
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    fire(event);
    // The same path as a user close. window_ is checked again because a handler may have destroyed
    // the window. Destroying it runs on_destroy, which fires Destroyed.
    if (!event.close_prevented() && window_ != nullptr)
      gtk_widget_destroy(window_);
    return {};
  });
}

void GtkShellWindow::evaluate(const std::string& script) {
  if (web_view_ == nullptr)
    return;
  // No callback is given, so the script's result and any error are dropped. Without a web view the
  // call does nothing.
  webkit_web_view_evaluate_javascript(web_view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace vt::shell::gtk
