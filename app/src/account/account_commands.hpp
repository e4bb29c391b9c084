#pragma once
// The account self-service commands: one user-plane request each, with the origin and user
// token taken from the arguments or, when those are blank, from the stored session
// (user_session alone uses its arguments exactly as passed).

#include <optional>
#include <string>

#include "records/account.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::app {

using OptText = std::optional<std::string>;

// The origin and user token of one user-plane command.
struct UserPlane {
  std::string origin;
  std::string token;
};

// origin_or_stored, then user_token_or_stored; the first error text is the result.
Result<UserPlane> resolve_user_plane(const OptText& origin, const OptText& user_token);

Result<records::MeResponse> user_me(OptText origin, OptText user_token);
Result<records::UserSession> user_session(std::string origin, std::string user_token);
Result<records::MeResponse> user_patch_me(OptText origin, OptText user_token, OptText display_name,
                                          OptText primary_email, OptText locale, OptText timezone);
Result<json::Value> user_change_password(OptText origin, OptText user_token,
                                         std::string current_password, std::string new_password);
Result<json::Value> user_enroll_totp(OptText origin, OptText user_token);
Result<json::Value> user_reset_totp(OptText origin, OptText user_token);
Result<json::Value> user_clear_passkey(OptText origin, OptText user_token);
Result<json::Value> user_devices(OptText origin, OptText user_token);
Result<json::Value> user_revoke_device(OptText origin, OptText user_token, std::string device_id);
Result<json::Value> user_device_smoke_test(OptText origin, OptText user_token,
                                           std::string device_id);
Result<json::Value> user_posture(OptText origin, OptText user_token);
Result<json::Value> user_activity(OptText origin, OptText user_token);
Result<json::Value> user_plugins(OptText origin, OptText user_token);
// The credentials must be the text of a JSON object with at least one member; otherwise the
// reader's error, "credentials must be a JSON object" or "no credentials to save", and
// nothing is sent.
Result<json::Value> user_put_plugin_credentials(OptText origin, OptText user_token,
                                                std::string plugin_id, std::string credentials_json,
                                                bool merge);
Result<json::Value> user_policies(OptText origin, OptText user_token);
Result<json::Value> user_revoke_policy(OptText origin, OptText user_token, std::string policy_id);

} // namespace vt::app
