#pragma once
// The values of one browser sign-in (authorization code with PKCE S256, loopback redirect):
// the broker origin, the PKCE pair, the state value, the redirect and authorize addresses.
// Pure functions of their arguments and, for the random values, of the OS random source.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "oauth/oauth_error.hpp"
#include "util/result.hpp"

namespace vt::oauth {

inline constexpr std::string_view OAUTH_CLIENT_ID = "vantrel-desktop";
inline constexpr std::string_view OAUTH_SCOPE = "openid offline_access";
inline constexpr std::string_view CODE_CHALLENGE_METHOD = "S256";
inline constexpr std::string_view RESPONSE_TYPE = "code";
inline constexpr std::string_view AUTHORIZE_PATH = "/oauth/authorize";
inline constexpr std::string_view TOKEN_PATH = "/oauth/token";
inline constexpr std::string_view CALLBACK_PATH = "/oauth/callback";
inline constexpr std::string_view RESOURCE_PATH = "/user";

inline constexpr std::size_t kVerifierBytes = 32;
inline constexpr std::size_t kStateBytes = 24;

struct PkcePair {
  std::string code_verifier;  // base64url of 32 random bytes, 43 characters
  std::string code_challenge; // base64url of SHA-256(verifier), 43 characters
};

// Trims White_Space, drops every trailing "/", puts "https://" in front when there is no
// "://", then keeps the scheme (as typed) and the host (up to the first "/" after "://").
// InvalidBrokerUrl when nothing or no host is left.
Result<std::string, OAuthError> normalize_broker_url(std::string_view broker);

// A new pair / state from the OS random source (a failing source ends the process).
PkcePair new_pkce_pair();
std::string new_oauth_state();

// The same from given random bytes.
PkcePair pkce_pair_from_bytes(std::span<const std::uint8_t, kVerifierBytes> random);
std::string oauth_state_from_bytes(std::span<const std::uint8_t, kStateBytes> random);

// base64url without padding of SHA-256 over the verifier's bytes.
std::string pkce_challenge_s256(std::string_view code_verifier);

// "http://127.0.0.1:{port}/oauth/callback".
std::string loopback_redirect_uri(std::uint16_t port);

// The base trimmed, without trailing "/", followed by "/user".
std::string resource_indicator(std::string_view base);

// "{origin}/oauth/authorize?" and the eight form-encoded pairs response_type, client_id,
// redirect_uri, code_challenge, code_challenge_method, resource, scope, state.
Result<std::string, OAuthError> build_authorize_url(std::string_view broker, const PkcePair &pkce,
                                                    std::string_view redirect_uri,
                                                    std::string_view state);

} // namespace vt::oauth
