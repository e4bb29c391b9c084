/*
 * Builds the desktop notification that stands in for the toast window. It also maps that
 * notification's button identifiers back to the same outcomes the toast page produces.
 */
#include "approval_toast/toast_notification.hpp"

#include "approval_toast/toast_commands.hpp"

namespace vt::toast {

namespace {

// Returns an empty string for a missing member or a non-string value.
std::string text_at(const json::Value* v) {
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

} // namespace

std::string toast_request_id(const ApprovalToastPayload& payload) {
  return text_at(payload.item.find("request_id"));
}

shell::ActionNotification toast_notification(const ApprovalToastPayload& payload) {
  shell::ActionNotification n;
  n.tag = kToastNotificationTag;
  n.title = toast_window_options().title;
  // The body stays at its default unless the item has a "payload" member; a missing summary gives
  // an empty body.
  if (const json::Value* inner = payload.item.find("payload"))
    n.body = text_at(inner->find("summary"));
  // The tray menu's own words for the same choices.
  n.actions = {{"approve", "Approve with Vantrel"},
               {"deny", "Deny"},
               {"inbox", "Open Approvals"},
               {"default", "Open Approvals"}};
  return n;
}

void on_toast_notification_action(shell::App& app, const std::string& request_id,
                                  const std::string& action) {
  // Any other action identifier is ignored.
  if (action == "approve")
    approval_toast_done(app, request_id, "approved");
  else if (action == "deny")
    approval_toast_done(app, request_id, "denied");
  else if (action == "inbox" || action == "default")
    approval_toast_open_inbox(app, request_id);
}

} // namespace vt::toast
