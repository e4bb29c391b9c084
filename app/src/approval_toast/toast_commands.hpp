#pragma once
// The approval toast: a small borderless always-on-top window in the bottom-right corner of
// the primary monitor that loads the front end's page. The system creates, places, shows and
// hides it, keeps the payload it shows and passes the page's outcomes on as events; it never
// submits a verdict.

#include <cstdint>
#include <optional>
#include <string>

#include "approval_toast/toast_state.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::toast {

inline constexpr const char* kToastLabel = "approval-toast";

// The settings the toast window is created with.
shell::WindowOptions toast_window_options();

// Stores the payload, creates the window on first use, places it, shows it without focus and
// sends it the payload. Errors: "toast state lock poisoned", "approval toast window: {error}".
Status approval_toast_show(shell::App& app, ApprovalToastState& state,
                           ApprovalToastPayload payload);
// A copy of the stored payload, or none.
Result<std::optional<ApprovalToastPayload>> approval_toast_get(ApprovalToastState& state);
// Clears the payload (kept when the lock is poisoned) and hides the window; never fails.
void approval_toast_hide(shell::App& app, ApprovalToastState& state);
// Sends "approval-toast-done" with {decision, requestId} to every listener.
void approval_toast_done(shell::App& app, const std::string& request_id,
                         const std::string& decision);
// Brings up the main window and sends "approval-toast-open-inbox" with {requestId}.
void approval_toast_open_inbox(shell::App& app, const std::string& request_id);

// Sizes the window to 400 by 340 logical pixels and moves it 16 and 64 logical pixels inside
// the bottom-right corner of the primary (else the first) monitor; ignores every failure.
void place_toast_window(shell::App& app, shell::Window& window);

// length × scale brought to the nearest integer (halves away from zero), clamped to the
// signed 32-bit range; not a number gives 0.
std::int32_t scaled_length(double length, double scale);

// Where the toast's top-left corner goes on a monitor.
shell::PhysicalPosition toast_position_on(const shell::Monitor& monitor);

} // namespace vt::toast
