/*
 * Turns a chosen tray-menu entry into an action. The ids "show" and "approvals" bring up the main
 * window, and "quit" exits. An "approve:N" or "deny:N" entry looks up position N in a copy of the
 * pending list, checks it against the request id the installed menu recorded at N, and emits a
 * "tray-verdict" event with that item's fields for the front end.
 */
#include "tray/tray_actions.hpp"

#include <limits>
#include <utility>

namespace vt::tray {

const json::RecordInfo &TrayVerdictEvent::json_record() {
  using E = TrayVerdictEvent;
  static const json::RecordInfo info =
      json::record<E>("TrayVerdictEvent", {
                                              json::field<&E::request_id>("requestId"),
                                              json::field<&E::payload_hash>("payloadHash"),
                                              json::field<&E::host_instance>("hostInstance"),
                                              json::field<&E::profile_id>("profileId"),
                                              json::field<&E::nonce>("nonce"),
                                              json::field<&E::decision>("decision"),
                                              json::field<&E::remember>("remember"),
                                              json::field<&E::quiet_minutes>("quietMinutes"),
                                              json::field<&E::plugin>("plugin"),
                                              json::field<&E::tool>("tool"),
                                          });
  return info;
}

// On a poisoned lock the ids are dropped; the handler then ignores every approve or deny, since it
// also returns on a poisoned lock.
void set_shown_requests(std::vector<std::string> request_ids, ShownRequests &shown) {
  auto guard = shown.lock();
  if (!guard.poisoned())
    *guard = std::move(request_ids);
}

// Examples: "+3" gives 3 and "07" gives 7, while "", "+", "-1" and "3a" give nothing. The overflow
// check rejects a step when value*10+digit would exceed kMax: value 1844674407370955161 with digit
// 5 passes ((kMax-5)/10 equals it) and yields kMax, but with digit 6 the bound is …160 and it is
// refused.
std::optional<std::uint64_t> parse_tray_position(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+')
    rest.remove_prefix(1);
  if (rest.empty())
    return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9')
      return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A missing window does nothing, and each step's failure is ignored.
void show_main_window(shell::App &app) {
  auto main = app.window("main");
  if (!main)
    return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

// remember is always false here, the item's action goes out as "tool", and a missing profile id
// goes out as "".
void emit_tray_verdict(shell::App &app, const TrayPendingItem &item, std::string_view decision,
                       std::uint32_t quiet_minutes) {
  TrayVerdictEvent event;
  event.request_id = item.request_id;
  event.payload_hash = item.payload_hash;
  event.host_instance = item.host_instance;
  event.profile_id = item.profile_id.value_or("");
  event.nonce = item.nonce;
  event.decision = std::string(decision);
  event.remember = false;
  event.quiet_minutes = quiet_minutes;
  event.plugin = item.plugin;
  event.tool = item.action;
  (void)app.emit_json("tray-verdict", json::to_text(event));
  show_main_window(app);
}

// The fixed ids are checked before the list is copied, so they work whatever the list holds.
// "detail:N" fails the prefix check, and "pend-N" has no colon, so both are ignored.
void handle_tray_menu_event(shell::App &app, std::string_view id, PendingItems &list,
                            ShownRequests &shown) {
  if (id == "empty")
    return;
  if (id == "show" || id == "approvals") {
    show_main_window(app);
    return;
  }
  if (id == "quit") {
    app.exit(0);
    return;
  }
  std::vector<TrayPendingItem> items = copy_pending_items(list);
  auto colon = id.find(':');
  if (colon == std::string_view::npos)
    return;
  std::string_view prefix = id.substr(0, colon);
  auto position = parse_tray_position(id.substr(colon + 1));
  if (!position || *position >= items.size())
    return;
  bool approve = prefix == "approve";
  if (!approve && prefix != "deny")
    return;
  const TrayPendingItem &item = items[*position];
  {
    // An entry of a menu built from an older list may name another request now.
    auto guard = shown.lock();
    // Example: a menu showed [A, B]; A is resolved and the list is now [B, C]. "approve:0" would
    // pick B, but the record at 0 is still A, so nothing is emitted.
    if (guard.poisoned() || *position >= guard->size() || (*guard)[*position] != item.request_id)
      return;
  }
  if (approve) {
    // An approve passes the configured quiet time; a deny always passes 0.
    emit_tray_verdict(app, item, "approved",
                      TRAY_QUIET_AFTER_APPROVE_MINUTES.load(std::memory_order_relaxed));
  } else {
    emit_tray_verdict(app, item, "denied", 0);
  }
}

void handle_tray_menu_event(shell::App &app, std::string_view id) {
  handle_tray_menu_event(app, id, TRAY_PENDING_ITEMS, TRAY_MENU_SHOWN);
}

} // namespace vt::tray
