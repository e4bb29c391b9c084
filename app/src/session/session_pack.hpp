#pragma once
// The stored session of the active identity and its JSON form in the credential store.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::json {
class RecordInfo;
}

namespace vt::app {

struct SessionPack {
  std::optional<std::string> device_key_b64; // P-256 private key, base64url without padding
  std::optional<std::string> device_token;
  std::optional<std::string> device_meta; // JSON text of the enrolled device's details
  std::optional<std::string> user_token;
  std::optional<std::string> origin;

  // True when every field is absent or the empty text; white space counts as content.
  bool is_empty() const;

  static const json::RecordInfo& json_record();

  friend bool operator==(const SessionPack&, const SessionPack&) = default;
};

// Zeroes the whole buffer of every text of the pack and empties it (a field that was present
// stays present, as an empty text). For a pack that is about to be dropped or replaced.
void wipe_session_pack(SessionPack& pack);

// Compact JSON with all five keys in field order, null for an absent field.
// Error: "session pack encode: {}".
Result<std::string> encode_session_pack(const SessionPack& pack);

// Object form (every key optional, unknown keys ignored) or array form (at most five
// elements). Error: "session pack decode: {}" with the reader's text and position.
Result<SessionPack> decode_session_pack(std::string_view text);

} // namespace vt::app
