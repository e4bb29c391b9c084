#pragma once
// Session grants: after an approval, a signed quiet period for one plugin tool (at most 10
// calls until the expiry), posted to the service with the device token.

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/device_key.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::app {

inline constexpr std::string_view kGrantNeedsPluginTool = "plugin/tool required for session grant";

// The values of one grant; `now` is whole seconds since 1970 (0 for an earlier clock) and
// `created_at` the clock text read after it.
struct SessionGrantInput {
  std::string_view device_id;
  std::string_view profile_id;
  std::string_view host_instance;
  std::string_view plugin;
  std::string_view tool;
  std::uint32_t minutes = 0;
  std::int64_t now = 0;
  std::string_view created_at;
};

// The tool itself when it holds a ":", otherwise "plugin:tool".
std::string session_grant_tool_name(std::string_view plugin, std::string_view tool);

// The canonical text that is signed: scope carries plugin, profile_id and target_prefix "*".
std::string session_grant_signing_payload(const SessionGrantInput& input);

// The body sent: the signed members with scope reduced to plugin and target_prefix, plus the
// signature over session_grant_signing_payload and signature_alg "ES256".
json::Value build_signed_session_grant(const crypto::DeviceKey& key,
                                       const SessionGrantInput& input);

// Builds, signs and posts the grant to /v1/app/grants; any JSON answer is success. Errors:
// kGrantNeedsPluginTool (nothing read or sent) or the HttpError display text.
Status arm_session_grant(std::string_view origin, std::string_view device_token,
                         const crypto::DeviceKey& key, std::string_view device_id,
                         std::string_view profile_id, std::string_view host_instance,
                         std::string_view plugin, std::string_view tool, std::uint32_t minutes);

// The system clock as whole seconds since 1970, 0 for an earlier clock.
std::int64_t unix_now_seconds();

} // namespace vt::app
