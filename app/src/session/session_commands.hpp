#pragma once
// Bodies of the session and identity commands. They return their result or an error text,
// which the dispatcher hands to the front end.

#include <optional>
#include <string>
#include <string_view>

#include "records/enroll_ui_result.hpp"
#include "util/result.hpp"

namespace vt::app {

// What the front end may learn about the stored session; never a key or token.
struct SessionStatus {
  std::optional<records::EnrollUiResult> device; // the stored device details
  bool has_device_key = false;
  bool has_device_token = false;
  bool has_user_token = false;
  std::optional<std::string> origin;

  static const json::RecordInfo& json_record();
  // Compact JSON with the five keys in this order; `device` written by the
  // EnrollUiResult writer, or null.
  std::string serialize() const;
};

Result<SessionStatus> load_session();
// Deletes the active and the five older slots and empties the cache. Every delete is tried;
// the first one that failed (a missing slot is no failure) is the command's error.
Status clear_session();
// Saves the active pack under the identity's slot (deletes that slot when the pack is empty).
Status identity_snapshot_cmd(std::string_view identity_id);
// Makes the identity's saved pack the active one (an unsaved id signs the device out, and then
// an older slot that could not be deleted is the command's error).
Status identity_activate_cmd(std::string_view identity_id);
// Deletes the identity's slot and, best effort, its older per-identity slots.
Status identity_delete_cmd(std::string_view identity_id);

} // namespace vt::app
