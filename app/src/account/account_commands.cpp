/*
 * Implements the user self-service commands, each of which sends one authenticated request to the
 * user plane. Most commands first resolve the origin and token through resolve_user_plane and stop
 * with its error text. send then builds a fresh ApiClient for that origin and runs a request
 * lambda with the token as bearer. It turns any HttpError into its display text. get_value,
 * post_empty and delete_path cover the plain GET, empty POST and DELETE shapes. user_session skips
 * resolution, and user_put_plugin_credentials checks its JSON locally before anything is sent.
 */
#include "account/account_commands.hpp"

#include <type_traits>
#include <utility>

#include "http/api_client.hpp"
#include "self_service/requests.hpp"
#include "session/session_cache.hpp"
#include "json/reader.hpp"

// GCC 12 reports false "may be used uninitialized" warnings when a json::Value is moved out of
// one Result into another; the values are always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vt::app {

namespace {

using http::ApiClient;
using http::HttpError;

// Only the Result specialisation is defined, so a request whose return type is not a Result fails
// to compile here.
template <class R> struct ValueOf;
template <class T, class E> struct ValueOf<Result<T, E>> { using type = T; };
// The answer type T of the Result<T, E> that a request returns when called with an ApiClient& and
// the bearer string.
template <class Send>
using AnswerOf =
    typename ValueOf<std::invoke_result_t<Send&, ApiClient&, const std::string&>>::type;

// Runs one request on a fresh client; its HttpError becomes the display text.
template <class Send> Result<AnswerOf<Send>> send(UserPlane plane, Send request) {
  // Only the origin is moved into the client; the token stays in plane and is passed to request by
  // reference on the next line.
  auto api = ApiClient::new_client(std::move(plane.origin), http::build_http_client());
  auto answer = request(api, plane.token);
  if (!answer)
    return err(answer.error().display());
  // Moves the answer into a Result that carries text as its error, so every command reports
  // failures as plain strings.
  return std::move(answer).value();
}

template <class Send>
Result<AnswerOf<Send>> with_user_plane(const OptText& origin, const OptText& token, Send request) {
  // Resolution happens before any client is built, so a missing stored session costs no
  // connection.
  auto plane = resolve_user_plane(origin, token);
  if (!plane)
    return err(std::move(plane).error());
  return send(std::move(*plane), std::move(request));
}

Result<json::Value> get_value(const OptText& origin, const OptText& token, std::string_view path) {
  // The captured string_view points at the caller's path literal; it stays valid because the
  // lambda runs before with_user_plane returns.
  return with_user_plane(origin, token, [path](ApiClient& api, const std::string& bearer) {
    return api.get_json<json::Value>(path, bearer);
  });
}

Result<json::Value> post_empty(const OptText& origin, const OptText& token, std::string_view path) {
  return with_user_plane(origin, token, [path](ApiClient& api, const std::string& bearer) {
    // The POST carries an empty JSON object as its body, not an absent body.
    return api.send_json<json::Value>(http::Method::Post, path, bearer,
                                      json::Value(json::Object{}));
  });
}

// The lambda owns its path, because device_path and policy_path build a new string per call.
Result<json::Value> delete_path(const OptText& origin, const OptText& token, std::string path) {
  return with_user_plane(origin, token,
                         [path = std::move(path)](ApiClient& api, const std::string& bearer) {
                           return api.delete_json(path, bearer);
                         });
}

} // namespace

Result<UserPlane> resolve_user_plane(const OptText& origin, const OptText& user_token) {
  // The origin is checked first: when both the origin and the token are missing, only the origin's
  // error is reported.
  auto o = origin_or_stored(origin);
  if (!o)
    return err(std::move(o).error());
  auto t = user_token_or_stored(user_token);
  if (!t)
    return err(std::move(t).error());
  return UserPlane{std::move(*o), std::move(*t)};
}

Result<records::MeResponse> user_me(OptText origin, OptText user_token) {
  return with_user_plane(origin, user_token, [](ApiClient& api, const std::string& bearer) {
    return api.get_json<records::MeResponse>("/v1/user/me", bearer);
  });
}

// Builds the plane directly from its arguments, so the stored session is never read and empty
// strings are sent as they are.
Result<records::UserSession> user_session(std::string origin, std::string user_token) {
  return send(UserPlane{std::move(origin), std::move(user_token)},
              [](ApiClient& api, const std::string& bearer) {
                return api.get_json<records::UserSession>("/v1/user/session", bearer);
              });
}

Result<records::MeResponse> user_patch_me(OptText origin, OptText user_token, OptText display_name,
                                          OptText primary_email, OptText locale, OptText timezone) {
  // Each optional field is moved in as given, so a field the caller left unset stays nullopt in
  // the patch.
  records::ProfilePatch patch;
  patch.display_name = std::move(display_name);
  patch.primary_email = std::move(primary_email);
  patch.locale = std::move(locale);
  patch.timezone = std::move(timezone);
  // The lambda captures patch by reference, which holds because the call runs synchronously within
  // this function.
  return with_user_plane(origin, user_token, [&patch](ApiClient& api, const std::string& bearer) {
    return api.send_json<records::MeResponse>(http::Method::Patch, "/v1/user/me", bearer, patch);
  });
}

Result<json::Value> user_change_password(OptText origin, OptText user_token,
                                         std::string current_password, std::string new_password) {
  // The passwords are captured by reference and are only read during this synchronous call.
  return with_user_plane(origin, user_token, [&](ApiClient& api, const std::string& bearer) {
    return self_service::change_password(api, bearer, current_password, new_password);
  });
}

Result<json::Value> user_enroll_totp(OptText origin, OptText user_token) {
  return post_empty(origin, user_token, "/v1/user/me/totp/enroll");
}

Result<json::Value> user_reset_totp(OptText origin, OptText user_token) {
  return post_empty(origin, user_token, "/v1/user/me/totp/reset");
}

Result<json::Value> user_clear_passkey(OptText origin, OptText user_token) {
  return post_empty(origin, user_token, "/v1/user/me/passkey/clear");
}

Result<json::Value> user_devices(OptText origin, OptText user_token) {
  return get_value(origin, user_token, "/v1/user/devices");
}

Result<json::Value> user_revoke_device(OptText origin, OptText user_token, std::string device_id) {
  return delete_path(origin, user_token, self_service::device_path(device_id));
}

Result<json::Value> user_device_smoke_test(OptText origin, OptText user_token,
                                           std::string device_id) {
  return with_user_plane(origin, user_token, [&](ApiClient& api, const std::string& bearer) {
    return self_service::device_smoke_test(api, bearer, device_id);
  });
}

Result<json::Value> user_posture(OptText origin, OptText user_token) {
  return get_value(origin, user_token, "/v1/user/posture");
}

Result<json::Value> user_activity(OptText origin, OptText user_token) {
  return get_value(origin, user_token, "/v1/user/activity");
}

Result<json::Value> user_plugins(OptText origin, OptText user_token) {
  return get_value(origin, user_token, "/v1/user/plugins");
}

Result<json::Value> user_put_plugin_credentials(OptText origin, OptText user_token,
                                                std::string plugin_id, std::string credentials_json,
                                                bool merge) {
  // The plane is resolved before the JSON is parsed, so a missing session is reported ahead of any
  // credentials error.
  auto plane = resolve_user_plane(origin, user_token);
  if (!plane)
    return err(std::move(plane).error());
  auto credentials = json::parse(credentials_json);
  if (!credentials)
    return err(std::move(credentials).error());
  // For example, "[]" fails here and "{}" fails at the next check; neither sends a request.
  if (!credentials->is_object())
    return err(std::string("credentials must be a JSON object"));
  if (credentials->as_object().empty())
    return err(std::string("no credentials to save"));
  // Calls send with the plane already resolved, so the stored session is not looked up a second
  // time.
  return send(std::move(*plane), [&](ApiClient& api, const std::string& bearer) {
    return self_service::put_plugin_credentials(api, bearer, plugin_id, credentials->as_object(),
                                                merge);
  });
}

Result<json::Value> user_policies(OptText origin, OptText user_token) {
  return get_value(origin, user_token, "/v1/user/policies");
}

Result<json::Value> user_revoke_policy(OptText origin, OptText user_token, std::string policy_id) {
  return delete_path(origin, user_token, self_service::policy_path(policy_id));
}

} // namespace vt::app
