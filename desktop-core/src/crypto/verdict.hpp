#pragma once
// The device's signed answer to one pending approval request, and the clock text it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/device_key.hpp"
#include "json/value.hpp"

namespace vt::crypto {

// Texts refer to the caller's values for the duration of one call.
struct VerdictInput {
  std::string_view request_id;
  std::string_view payload_hash;
  std::string_view device_id;
  std::string_view profile_id;
  std::string_view host_instance;
  std::string_view nonce;
  std::string_view verdict_id;
  std::string_view decided_at;
  std::optional<std::string_view> reason;
  bool denied = false;
};

// The canonical text that is signed: all eleven members, reason null when absent, strings in
// NFC form.
std::string build_verdict_signing_payload(const VerdictInput &input);

// The object sent to the service: the signed members (strings as given, reason only when
// present), the signature over build_verdict_signing_payload and signature_alg "ES256".
json::Value build_signed_verdict(const DeviceKey &key, const VerdictInput &input);

// "YYYY-MM-DDTHH:MM:SS.000Z" for whole seconds since 1970-01-01T00:00:00Z; years past 9999
// are written with all their digits.
std::string utc_text_from_unix_seconds(std::uint64_t seconds);

// utc_text_from_unix_seconds of the system clock; a clock before 1970 counts as 0.
std::string utc_now_text();

} // namespace vt::crypto
