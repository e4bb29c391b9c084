/*
 * Builds the account self-service requests. Each function assembles a JSON object body, picks the
 * method and path, and hands both, with the bearer token, to ApiClient::send_json. It returns that
 * call's answer or HttpError unchanged. The path helpers percent-encode the caller's id as one
 * segment, so an id that contains '/' stays a single path level.
 */
#include "self_service/requests.hpp"

#include <string>

#include "encoding/path_segment.hpp"
#include "text/text.hpp"

namespace vt::self_service {

namespace {

// Inserts the trimmed text under key unless it is absent or blank.
void insert_trimmed(json::Object& o, std::string_view key, std::optional<std::string_view> text) {
  // An absent value writes no key.
  if (!text)
    return;
  // A present value that is blank, such as "  ", is dropped after trimming as well.
  const std::string_view trimmed = text::trim(*text);
  if (!trimmed.empty())
    o.emplace(std::string(key), trimmed);
}

} // namespace

std::string device_path(std::string_view device_id) {
  return "/v1/user/devices/" + encoding::encode_path_segment(device_id);
}

std::string policy_path(std::string_view policy_id) {
  return "/v1/user/policies/" + encoding::encode_path_segment(policy_id);
}

std::string device_smoke_test_path(std::string_view device_id) {
  // Reuses device_path, so the id is encoded once and the suffix is appended unencoded.
  return device_path(device_id) + "/smoke-test";
}

std::string plugin_credentials_path(std::string_view plugin_id) {
  return "/v1/user/plugins/" + encoding::encode_path_segment(plugin_id) + "/credentials";
}

Result<json::Value, http::HttpError>
remember_policy(http::ApiClient& client, std::string_view token, std::string_view plugin,
                std::string_view action, std::optional<std::string_view> label,
                std::optional<std::string_view> source_nonce) {
  json::Object body;
  body.emplace("plugin", plugin);
  body.emplace("action", action);
  // Only label and source_nonce are trimmed; plugin and action go out as passed, even when blank.
  insert_trimmed(body, "label", label);
  insert_trimmed(body, "source_nonce", source_nonce);
  return client.send_json<json::Value>(http::Method::Post, "/v1/user/policies/remember", token,
                                       json::Value(std::move(body)));
}

Result<json::Value, http::HttpError> change_password(http::ApiClient& client,
                                                     std::string_view token,
                                                     std::string_view current_password,
                                                     std::string_view new_password) {
  json::Object body;
  // Both passwords are sent unchanged, since trimming here would alter the text the service
  // compares.
  body.emplace("current_password", current_password);
  body.emplace("new_password", new_password);
  return client.send_json<json::Value>(http::Method::Post, "/v1/user/me/password", token,
                                       json::Value(std::move(body)));
}

Result<json::Value, http::HttpError>
device_smoke_test(http::ApiClient& client, std::string_view token, std::string_view device_id) {
  // The body is an empty JSON object rather than no body at all.
  return client.send_json<json::Value>(http::Method::Post, device_smoke_test_path(device_id), token,
                                       json::Value(json::Object{}));
}

Result<json::Value, http::HttpError>
put_plugin_credentials(http::ApiClient& client, std::string_view token, std::string_view plugin_id,
                       const json::Object& credentials, bool merge) {
  json::Object body;
  // The credentials object is placed whole under "credentials", and merge is sent as a JSON
  // boolean.
  body.emplace("credentials", credentials);
  body.emplace("merge", merge);
  return client.send_json<json::Value>(http::Method::Put, plugin_credentials_path(plugin_id), token,
                                       json::Value(std::move(body)));
}

} // namespace vt::self_service
