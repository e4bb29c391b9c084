/*
 * Builds, signs and posts a time-limited session grant. Two objects are built from one
 * SessionGrantInput: a canonical signing text whose scope includes the profile id, and the posted
 * body whose scope omits it and which carries the signature over that text. arm_session_grant
 * reads the clock once, so both objects share the same expiry and grant id.
 */
#include "approvals/session_grant.hpp"

#include <chrono>
#include <utility>

#include "crypto/verdict.hpp"
#include "http/api_client.hpp"
#include "json/canonical.hpp"

namespace vt::app {

namespace {

// Every grant allows this fixed number of calls.
constexpr std::uint32_t kMaxCalls = 10;

// Every member but scope, which differs between the two forms.
json::Object common_members(const SessionGrantInput& in) {
  // The cast to 64 bits keeps minutes times 60 from overflowing; for example, a now of 1000 with
  // 15 minutes gives 1900.
  const std::int64_t expires_at = in.now + static_cast<std::int64_t>(in.minutes) * 60;
  json::Object o;
  o.emplace("created_at", in.created_at);
  o.emplace("device_id", in.device_id);
  o.emplace("expires_at", expires_at);
  // For example, device "dev1" at a now of 1000 gives "grt_dev1_1000".
  o.emplace("grant_id", "grt_" + std::string(in.device_id) + "_" + std::to_string(in.now));
  o.emplace("host_instance", in.host_instance);
  o.emplace("max_calls", kMaxCalls);
  o.emplace("profile_id", in.profile_id);
  o.emplace("tools", json::Array{json::Value(session_grant_tool_name(in.plugin, in.tool))});
  return o;
}

// Only the signed text passes true; the posted body's scope has no profile_id.
json::Object scope(const SessionGrantInput& in, bool with_profile) {
  json::Object s;
  s.emplace("plugin", in.plugin);
  if (with_profile)
    s.emplace("profile_id", in.profile_id);
  s.emplace("target_prefix", "*");
  return s;
}

} // namespace

// A tool that already contains a colon is kept as it is; for example, "git" with "push" gives
// "git:push", and "fs:read" stays "fs:read".
std::string session_grant_tool_name(std::string_view plugin, std::string_view tool) {
  if (tool.find(':') != std::string_view::npos)
    return std::string(tool);
  return std::string(plugin) + ":" + std::string(tool);
}

std::string session_grant_signing_payload(const SessionGrantInput& input) {
  json::Object o = common_members(input);
  o.emplace("scope", scope(input, true));
  return json::canonical_json(json::Value(std::move(o)));
}

json::Value build_signed_session_grant(const crypto::DeviceKey& key,
                                       const SessionGrantInput& input) {
  // The signature covers the profile-scoped canonical text, not the body that is posted.
  const std::string signed_text = session_grant_signing_payload(input);
  json::Object o = common_members(input);
  o.emplace("scope", scope(input, false));
  o.emplace("signature", crypto::sign_b64url(key, signed_text));
  o.emplace("signature_alg", "ES256");
  return json::Value(std::move(o));
}

std::int64_t unix_now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch yields 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Status arm_session_grant(std::string_view origin, std::string_view device_token,
                         const crypto::DeviceKey& key, std::string_view device_id,
                         std::string_view profile_id, std::string_view host_instance,
                         std::string_view plugin, std::string_view tool, std::uint32_t minutes) {
  // Checked before the clock is read or anything is signed, so no request is made without a plugin
  // and a tool.
  if (plugin.empty() || tool.empty())
    return err(std::string(kGrantNeedsPluginTool));
  const std::int64_t now = unix_now_seconds();
  const std::string created_at = crypto::utc_now_text();
  const SessionGrantInput input{device_id, profile_id, host_instance, plugin,
                                tool,      minutes,    now,           created_at};
  const json::Value body = build_signed_session_grant(key, input);
  auto api = http::ApiClient::from_base(origin, http::build_http_client());
  auto answer =
      api.send_json<json::Value>(http::Method::Post, "/v1/app/grants", device_token, body);
  if (!answer)
    return err(answer.error().display());
  return {};
}

} // namespace vt::app
