#pragma once
// What a chosen tray-menu entry does: open the main window, quit, or report an approve or
// deny to the front end as the event "tray-verdict" (the tray never submits a verdict).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "tray/tray_values.hpp"
#include "util/poison_mutex.hpp"
#include "json/record.hpp"

namespace vt::tray {

// The payload of "tray-verdict", written with its keys in field order.
struct TrayVerdictEvent {
  std::string request_id;
  std::string payload_hash;
  std::string host_instance;
  std::string profile_id; // empty when the record has none
  std::string nonce;
  std::string decision; // "approved" or "denied"
  bool remember = false;
  std::uint32_t quiet_minutes = 0;
  std::string plugin;
  std::string tool;

  static const json::RecordInfo &json_record();
};

// The request ids the approve and deny entries of the tray's installed menu show, by
// position. The menu ids carry only a position, so a choice is reported only while the
// pending list still holds, at that position, the request the entry showed.
using ShownRequests = PoisonMutex<std::vector<std::string>>;
// NOLINTNEXTLINE(readability-identifier-naming)
inline ShownRequests TRAY_MENU_SHOWN;

// Records what the installed menu shows; call together with installing it.
void set_shown_requests(std::vector<std::string> request_ids,
                        ShownRequests &shown = TRAY_MENU_SHOWN);

// The position after "approve:" or "deny:": an optional "+", then one or more decimal
// digits, fitting 64 bits.
std::optional<std::uint64_t> parse_tray_position(std::string_view rest);

// Handles the id of a chosen entry (compared byte for byte).
void handle_tray_menu_event(shell::App &app, std::string_view id);
void handle_tray_menu_event(shell::App &app, std::string_view id, PendingItems &list,
                            ShownRequests &shown);

// Emits "tray-verdict" for the record to every listener, then shows the main window.
void emit_tray_verdict(shell::App &app, const TrayPendingItem &item, std::string_view decision,
                       std::uint32_t quiet_minutes);

// Shows, unminimizes and focuses the window "main", ignoring every failure.
void show_main_window(shell::App &app);

} // namespace vt::tray
