#pragma once
// Where no window can be shown on top without taking the keyboard (GNOME on Wayland), the
// toast's request goes to the desktop's notifications instead; its buttons lead to the toast
// page's own two outcomes: a decision, or the main window's inbox.

#include <string>

#include "approval_toast/toast_state.hpp"
#include "shell/shell.hpp"

namespace vt::toast {

// The tag of the toast's notification: one at a time, a later show replaces it.
inline constexpr const char* kToastNotificationTag = "approval-toast";

// The notification for a payload: the toast's title, the request's summary, and buttons to
// approve, to deny and to open the inbox (also a click on the notification).
shell::ActionNotification toast_notification(const ApprovalToastPayload& payload);

// What a button of that notification does, for the request it was shown for: the decision
// ("approved", "denied") as `approval_toast_done` sends it, or `approval_toast_open_inbox`.
void on_toast_notification_action(shell::App& app, const std::string& request_id,
                                  const std::string& action);

// The request id the payload's item carries ("request_id"), or empty.
std::string toast_request_id(const ApprovalToastPayload& payload);

} // namespace vt::toast
