/*
 * Defines SessionPack's JSON layout of five optional text fields and the helpers around it. Encode
 * and decode go through that record, is_empty decides whether a pack holds anything, and
 * wipe_session_pack clears each field that is present.
 */
#include "session/session_pack.hpp"

#include <utility>

#include "crypto/wipe.hpp"
#include "json/record.hpp"

namespace vt::app {

const json::RecordInfo& SessionPack::json_record() {
  static const json::RecordInfo info = json::record<SessionPack>(
      "SessionPack", {
                         json::field<&SessionPack::device_key_b64>("device_key_b64"),
                         json::field<&SessionPack::device_token>("device_token"),
                         json::field<&SessionPack::device_meta>("device_meta"),
                         json::field<&SessionPack::user_token>("user_token"),
                         json::field<&SessionPack::origin>("origin"),
                     });
  return info;
}

// A field counts only when present and non-empty; unlike the cache getters, which trim,
// whitespace-only text makes the pack non-empty.
bool SessionPack::is_empty() const {
  for (const auto* f : {&device_key_b64, &device_token, &device_meta, &user_token, &origin}) {
    if (f->has_value() && !(*f)->empty())
      return false;
  }
  return true;
}

void wipe_session_pack(SessionPack& pack) {
  for (auto* f : {&pack.device_key_b64, &pack.device_token, &pack.device_meta, &pack.user_token,
                  &pack.origin}) {
    if (f->has_value())
      crypto::secure_wipe_text(**f);
  }
}

Result<std::string> encode_session_pack(const SessionPack& pack) {
  // Writing into memory cannot fail, so "session pack encode: {}" never arises here.
  return json::to_text(pack);
}

Result<SessionPack> decode_session_pack(std::string_view text) {
  auto pack = json::from_text<SessionPack>(text);
  // A decode error reaches the caller with the "session pack decode: " prefix.
  if (!pack)
    return err("session pack decode: " + pack.error());
  return std::move(*pack);
}

} // namespace vt::app
