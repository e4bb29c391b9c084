/*
 * Builds the device's signed verdict and the UTC text it carries. common_members gathers the
 * members both objects share; build_verdict_signing_payload adds reason and writes them as
 * canonical JSON; build_signed_verdict signs that text with the device key and puts the signature
 * beside the same members. Both take one VerdictInput, so the signed text and the sent body
 * describe the same decision.
 */
#include "crypto/verdict.hpp"

#include <chrono>
#include <cstdio>

#include "json/canonical.hpp"

namespace vt::crypto {

namespace {

constexpr int kSchemaVersion = 2;

std::string_view decision_word(const VerdictInput &input) {
  return input.denied ? "denied" : "approved";
}

// The members both objects share; reason is left to the caller.
json::Object common_members(const VerdictInput &input) {
  json::Object o;
  o.emplace("decided_at", input.decided_at);
  o.emplace("decision", decision_word(input));
  o.emplace("device_id", input.device_id);
  o.emplace("host_instance", input.host_instance);
  o.emplace("nonce", input.nonce);
  o.emplace("payload_hash", input.payload_hash);
  o.emplace("profile_id", input.profile_id);
  o.emplace("request_id", input.request_id);
  o.emplace("schema_version", kSchemaVersion);
  o.emplace("verdict_id", input.verdict_id);
  return o;
}

std::string two_digits(unsigned v) {
  // Writes only the last two decimal digits, so 7 gives "07"; the date and time parts passed here
  // are all below 100.
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

} // namespace

std::string build_verdict_signing_payload(const VerdictInput &input) {
  json::Object payload = common_members(input);
  payload.emplace("reason", input.reason ? json::Value(*input.reason) : json::Value(nullptr));
  std::string text;
  json::write_canonical_json(json::Value(std::move(payload)), text);
  return text;
}

json::Value build_signed_verdict(const DeviceKey &key, const VerdictInput &input) {
  const std::string text = build_verdict_signing_payload(input);
  json::Object body = common_members(input);
  body.emplace("signature", sign_b64url(key, text));
  body.emplace("signature_alg", "ES256");
  if (input.reason)
    body.emplace("reason", *input.reason);
  return json::Value(std::move(body));
}

std::string utc_text_from_unix_seconds(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t second_of_day = seconds % 86400;
  const auto hour = static_cast<unsigned>(second_of_day / 3600);
  const auto minute = static_cast<unsigned>(second_of_day % 3600 / 60);
  const auto second = static_cast<unsigned>(second_of_day % 60);

  // Days to a proleptic Gregorian date, counting years from 1 March so that the leap day
  // falls at the end of the year.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February; these belong to the
  // next civil year, hence the +1 to year below.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

  std::string text = std::to_string(year);
  // Pads years below 1000 with leading zeros to four digits.
  if (text.size() < 4)
    text.insert(0, 4 - text.size(), '0');
  text += "-" + two_digits(month) + "-" + two_digits(day) + "T" + two_digits(hour) + ":" +
          two_digits(minute) + ":" + two_digits(second) + ".000Z";
  return text;
}

std::string utc_now_text() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return utc_text_from_unix_seconds(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

} // namespace vt::crypto
