/*
 * Creates, places, shows and hides the approval toast window, and relays the toast page's outcomes
 * as app events. approval_toast_show stores a copy of the payload in ApprovalToastState under its
 * lock. Then either it hands the request to a desktop notification, or it finds or creates the
 * labelled window, places it, shows it and emits the payload text to it. approval_toast_get reads
 * the stored copy back. approval_toast_hide clears the copy and covers both display paths.
 * Placement converts the logical toast size and margins into physical pixels with the monitor's
 * scale factor.
 */
#include "approval_toast/toast_commands.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "approval_toast/toast_notification.hpp"
#include "tray/tray_actions.hpp"

namespace vt::toast {

namespace {

// Sizes and margins in logical pixels; toast_position_on scales them to physical pixels.
constexpr double kToastWidth = 400;
constexpr double kToastHeight = 340;
constexpr double kRightMargin = 16;
constexpr double kBottomMargin = 64;

// Two's-complement wrap-around, as signed 32-bit arithmetic on these values does.
std::int32_t wrap_i32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
// Reinterprets a signed value as unsigned so the position sums wrap instead of overflowing.
std::uint32_t bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// The primary monitor when it is known, else the first listed monitor; none when both queries fail
// or the list is empty.
std::optional<shell::Monitor> toast_monitor(shell::App& app) {
  auto primary = app.primary_monitor();
  if (primary && primary.value())
    return *primary.value();
  auto all = app.available_monitors();
  if (all && !all->empty())
    return all->front();
  return std::nullopt;
}

} // namespace

// The window starts hidden and unfocused, so it can be sized and placed before approval_toast_show
// makes it visible.
shell::WindowOptions toast_window_options() {
  shell::WindowOptions s;
  s.label = kToastLabel;
  s.url = "index.html";
  s.title = "Vantrel Approval";
  s.inner_size = shell::LogicalSize{kToastWidth, kToastHeight};
  s.resizable = false;
  s.decorations = false;
  s.transparent = true;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.shadow = true;
  s.visible = false;
  s.focused = false;
  return s;
}

// For example, 400 at scale 1.25 gives 500 and 16 at 1.5 gives 24; a NaN scale gives 0 for every
// length.
std::int32_t scaled_length(double length, double scale) {
  double v = std::round(length * scale);
  if (std::isnan(v))
    return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// At scale 2 on a 1920 by 1080 monitor at (0, 0), the width is 800 + 32 = 832 and the height is
// 680 + 128 = 808, which places the corner at (1088, 272).
shell::PhysicalPosition toast_position_on(const shell::Monitor& m) {
  double s = m.scale_factor;
  std::uint32_t width = bits(scaled_length(kToastWidth, s)) + bits(scaled_length(kRightMargin, s));
  std::uint32_t height =
      bits(scaled_length(kToastHeight, s)) + bits(scaled_length(kBottomMargin, s));
  std::uint32_t right = bits(m.position.x) + m.size.width;
  std::uint32_t bottom = bits(m.position.y) + m.size.height;
  return shell::PhysicalPosition{wrap_i32(right - width), wrap_i32(bottom - height)};
}

// The logical size is applied again on every call; without a monitor the window keeps its current
// position.
void place_toast_window(shell::App& app, shell::Window& window) {
  (void)window.set_inner_size(shell::LogicalSize{kToastWidth, kToastHeight});
  auto monitor = toast_monitor(app);
  if (!monitor)
    return;
  (void)window.set_position(toast_position_on(*monitor));
}

// The payload is stored before either display path is chosen, so approval_toast_get returns it on
// both paths.
Status approval_toast_show(shell::App& app, ApprovalToastState& state,
                           ApprovalToastPayload payload) {
  std::string payload_json;
  payload.serialize(payload_json);
  {
    auto guard = state.payload.lock();
    if (guard.poisoned())
      return err(std::string("toast state lock poisoned"));
    *guard = payload.clone();
  }
  if (!app.shows_unfocused_on_top()) {
    // A window here would take the keyboard: the request goes to the notifications.
    (void)app.show_notification(
        toast_notification(payload),
        [request_id = toast_request_id(payload)](shell::App& a, const std::string& action) {
          // The request id is captured when the notification is shown, so a later payload does not
          // change what its buttons act on.
          on_toast_notification_action(a, request_id, action);
        });
    return {};
  }
  // An existing window with the toast label is reused, so at most one toast window exists.
  auto window = app.window(kToastLabel);
  if (!window) {
    auto made = app.create_window(toast_window_options());
    if (!made)
      return err("approval toast window: " + made.error());
    window = std::move(made).value();
    place_toast_window(app, *window);
  }
  place_toast_window(app, *window);
  (void)window->show();
  (void)app.emit_json_to(kToastLabel, "approval-toast-payload", std::move(payload_json));
  return {};
}

// The lock is held only while the stored payload is cloned.
Result<std::optional<ApprovalToastPayload>> approval_toast_get(ApprovalToastState& state) {
  auto guard = state.payload.lock();
  if (guard.poisoned())
    return err(std::string("toast state lock poisoned"));
  if (!guard->has_value())
    return std::optional<ApprovalToastPayload>();
  return std::optional<ApprovalToastPayload>((*guard)->clone());
}

// Clears the stored payload, then hides the window if one exists and withdraws the notification,
// which covers both display paths.
void approval_toast_hide(shell::App& app, ApprovalToastState& state) {
  {
    auto guard = state.payload.lock();
    if (!guard.poisoned())
      guard->reset();
  }
  if (auto window = app.window(kToastLabel))
    (void)window->hide();
  app.withdraw_notification(kToastNotificationTag);
}

void approval_toast_done(shell::App& app, const std::string& request_id,
                         const std::string& decision) {
  json::Object payload;
  payload.emplace("decision", json::Value(decision));
  payload.emplace("requestId", json::Value(request_id));
  (void)app.emit("approval-toast-done", json::Value(std::move(payload)));
}

// The main window is brought up before the event is sent.
void approval_toast_open_inbox(shell::App& app, const std::string& request_id) {
  tray::show_main_window(app);
  json::Object payload;
  payload.emplace("requestId", json::Value(request_id));
  (void)app.emit("approval-toast-open-inbox", json::Value(std::move(payload)));
}

} // namespace vt::toast
