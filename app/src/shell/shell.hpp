#pragma once
// The application handle that command bodies, the tray and the toast receive: windows by
// label, events to the page, the tray and its menu, monitors, exit, the event-loop thread,
// the URL opener, blocking work and managed state. Two backends implement it: the GTK one
// (shell/gtk/) and an in-memory one for tests (shell/headless/).
//
// Threading: every operation may be called from any thread. The GTK backend carries out
// window, tray and menu work on the event-loop thread and makes a caller on another thread
// wait for the result; looking a window or tray up by id needs no hop. Every fallible
// operation answers success or the framework's error as a display text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/managed_state.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::shell {

// ---- geometry and monitors -------------------------------------------------------------

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// The whole monitor area (not the work area), in physical pixels.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// Raw RGBA pixels, 8 bits per channel, row by row: rgba.size() == width * height * 4.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// ---- windows ---------------------------------------------------------------------------

// Options of a window made at run time. Every member has the framework's default, so a
// caller names only what it changes. `url` is a page path resolved against the front-end
// address (e.g. "index.html") or an absolute URL.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  std::string title;
  std::optional<LogicalSize> inner_size;     // framework default size when absent
  std::optional<LogicalSize> min_inner_size; // no minimum when absent
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false; // window and web view alike
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;
  bool focused = true;   // window and web view alike
  bool drag_drop = true; // the page gets drag and drop events; false: the window takes no drops
};

// An event of one window, handed to the handlers registered with Window::on_event.
class WindowEvent {
public:
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Only meaningful for CloseRequested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

private:
  Kind kind_;
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// A handle of one window. A handle outlives its window: once the window is gone every
// operation answers an error.
class Window {
public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status unminimize() = 0;
  // Iconifies the window: it stays shown (in the taskbar), unlike hide().
  virtual Status minimize() = 0;
  virtual Result<bool> is_visible() = 0;

  virtual Status set_inner_size(LogicalSize size) = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Result<double> scale_factor() = 0;

  // Registers a handler for this window's events; handlers run on the event-loop thread in
  // the order registered. A CloseRequested event whose handler called prevent_close() leaves
  // the window open; otherwise the window closes and is destroyed.
  virtual void on_event(WindowEventHandler handler) = 0;
};

// ---- menus -----------------------------------------------------------------------------

// The menu model: plain entries, separators and submenus. An entry's id is what the menu
// event handler receives when the user picks it.
struct MenuItem {
  enum class Kind { Entry, Separator, Submenu };

  Kind kind = Kind::Entry;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> children; // Submenu only

  static MenuItem entry(std::string id, std::string text, bool enabled = true) {
    return MenuItem{Kind::Entry, std::move(id), std::move(text), enabled, {}};
  }
  static MenuItem separator() { return MenuItem{Kind::Separator, {}, {}, true, {}}; }
  static MenuItem submenu(std::string id, std::string text, bool enabled,
                          std::vector<MenuItem> children) {
    return MenuItem{Kind::Submenu, std::move(id), std::move(text), enabled, std::move(children)};
  }
};

// A menu as the framework made it from a list of items (App::create_menu).
struct Menu {
  std::vector<MenuItem> items;
};

// ---- tray ------------------------------------------------------------------------------

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Down, Up };

  Kind kind = Kind::Click;
  Button button = Button::Left;        // Click and DoubleClick
  ButtonState state = ButtonState::Up; // Click
};

class App;

using TrayIconEventHandler = std::function<void(App&, const TrayIconEvent&)>;
using TrayMenuEventHandler = std::function<void(App&, const std::string& item_id)>;
// Told when a tray host starts (`shown` true) or stops showing the icon.
using TrayHostHandler = std::function<void(App&, bool shown)>;

// What a tray icon is created from. The handlers run on the event-loop thread.
struct TraySettings {
  std::string id;
  Menu menu;
  std::string tooltip;
  std::optional<Image> icon; // created without an icon when absent
  TrayIconEventHandler on_icon_event;
  TrayMenuEventHandler on_menu_event;
  TrayHostHandler on_host_change; // optional
};

// A handle of a tray icon. The framework keeps the icon alive for the rest of the process,
// whether or not anyone holds a handle.
class Tray {
public:
  virtual ~Tray() = default;
  virtual std::string id() const = 0;
  virtual Status set_tooltip(std::string_view tooltip) = 0;
  virtual Status set_menu(Menu menu) = 0;
  // Whether a tray host shows the icon now, so that the user can reach the application
  // through it. False where no tray host runs, or when the icon is gone.
  virtual bool shown_by_host() = 0;
};

// ---- notifications ---------------------------------------------------------------------

// A desktop notification with buttons. A later one with the same tag takes its place.
struct ActionNotification {
  std::string tag;
  std::string title;
  std::string body;
  // id and label of each button; the id "default" is a click on the notification itself.
  std::vector<std::pair<std::string, std::string>> actions;
};

// Told, on the event-loop thread, the id of the button the user pressed.
using NotificationActionHandler = std::function<void(App&, const std::string& action)>;

// ---- the application -------------------------------------------------------------------

class App : public std::enable_shared_from_this<App> {
public:
  virtual ~App() = default;

  // Windows. A label names at most one window.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& settings) = 0;

  // Events to the page's listeners (payload written as compact JSON): to every listener of
  // every window, or to the listeners of the windows with one label.
  virtual Status emit(std::string_view event, const json::Value& payload) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event,
                         const json::Value& payload) = 0;
  // The same with a payload already written as compact JSON text, for payloads whose key
  // order matters (a json::Value keeps object keys sorted).
  virtual Status emit_json(std::string_view event, std::string payload_json) = 0;
  virtual Status emit_json_to(std::string_view label, std::string_view event,
                              std::string payload_json) = 0;

  // Menus and tray icons.
  virtual Result<Menu> create_menu(std::vector<MenuItem> items) = 0;
  virtual Result<std::shared_ptr<Tray>> create_tray(TraySettings settings) = 0;
  virtual std::shared_ptr<Tray> tray_by_id(std::string_view id) = 0;

  // Monitors: the primary one may be absent.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;

  // Whether a window can be shown above the others without taking the keyboard: not where
  // no client can keep the focus where it is (a Wayland compositor without layer shell).
  virtual bool shows_unfocused_on_top() = 0;
  // Desktop notifications with buttons (the notification component).
  virtual Status show_notification(ActionNotification notification,
                                   NotificationActionHandler on_action) = 0;
  // Takes the notification with this tag away, if one is shown.
  virtual void withdraw_notification(std::string_view tag) = 0;

  // The application context's default window icon, if it has one (a copy).
  virtual std::optional<Image> default_window_icon() = 0;

  // Asks the framework to end the application: the event loop stops and the process ends
  // with `code`. Callers must not count on anything after it running.
  virtual void exit(int code) = 0;

  // Runs `task` on the event-loop thread and waits until it has run (inline when called on
  // that thread). An error means the loop no longer runs and `task` did not run.
  virtual Status run_on_main_thread(std::function<void()> task) = 0;

  // Opens `url` with the system's default handler (the URL-opener component).
  virtual Status open_url(std::string_view url) = 0;

  // Runs `work` on the pool for blocking work, never on the event-loop thread. Nothing waits
  // for it; `work` must not let an exception escape.
  virtual void spawn_blocking(std::function<void()> work) = 0;

  // Managed state registered with the builder, by type. Asking for a type that was never
  // registered is a programming error (fatal).
  template <class T> T& state() { return managed_states().get<T>(); }

  virtual ManagedStates& managed_states() = 0;
};

} // namespace vt::shell
