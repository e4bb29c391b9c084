#pragma once
// Request builders of the account self-service: each takes the ApiClient of the call and the
// bearer token, sends one request and returns the service's answer as a JSON value.

#include <optional>
#include <string_view>

#include "http/api_client.hpp"
#include "http/error.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::self_service {

// POST /v1/user/policies/remember with {action, label?, plugin, source_nonce?}: plugin and
// action as passed; label and source nonce trimmed, and left out when absent or blank.
Result<json::Value, http::HttpError>
remember_policy(http::ApiClient &client, std::string_view token, std::string_view plugin,
                std::string_view action, std::optional<std::string_view> label,
                std::optional<std::string_view> source_nonce);

// POST /v1/user/me/password with {current_password, new_password}, both unchanged.
Result<json::Value, http::HttpError> change_password(http::ApiClient &client,
                                                     std::string_view token,
                                                     std::string_view current_password,
                                                     std::string_view new_password);

// POST /v1/user/devices/{device id}/smoke-test with an empty object.
Result<json::Value, http::HttpError>
device_smoke_test(http::ApiClient &client, std::string_view token, std::string_view device_id);

// PUT /v1/user/plugins/{plugin id}/credentials with {credentials, merge}.
Result<json::Value, http::HttpError>
put_plugin_credentials(http::ApiClient &client, std::string_view token, std::string_view plugin_id,
                       const json::Object &credentials, bool merge);

// "/v1/user/devices/{id}", "/v1/user/policies/{id}", "/v1/user/devices/{id}/smoke-test" and
// "/v1/user/plugins/{id}/credentials", the id percent-encoded as one path segment.
std::string device_path(std::string_view device_id);
std::string policy_path(std::string_view policy_id);
std::string device_smoke_test_path(std::string_view device_id);
std::string plugin_credentials_path(std::string_view plugin_id);

} // namespace vt::self_service
