#include "oauth/request.hpp"

#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "crypto/os_random.hpp"
#include "crypto/wipe.hpp"
#include "encoding/base64url.hpp"
#include "encoding/form.hpp"
#include "text/text.hpp"

namespace vt::oauth {

namespace {

// Strips every trailing '/', not just one: "h//" becomes "h", and "///" becomes empty.
std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

} // namespace

Result<std::string, OAuthError> normalize_broker_url(std::string_view broker) {
  const std::string_view typed = text::trim(broker);
  const std::string_view stripped = without_trailing_slashes(typed);
  // Text that is empty after trimming and stripping, such as "  / ", is rejected before any scheme
  // is added.
  if (stripped.empty())
    return err(OAuthError(OAuthError::InvalidBrokerUrl{}));
  // The separator is looked for before the trailing slashes go, so that "://" or "http://"
  // is a scheme without a host rather than a host named "http:".
  std::string full;
  // Only the first "://" counts. When it is present the typed text is kept as is, trailing slashes
  // included, and the scheme is whatever comes before it.
  if (typed.find("://") != std::string_view::npos) {
    full = typed;
  } else {
    full = "https://";
    full += stripped;
  }
  const std::size_t sep = full.find("://");
  const std::string_view scheme = std::string_view(full).substr(0, sep);
  const std::string_view rest = std::string_view(full).substr(sep + 3);
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty())
    return err(OAuthError(OAuthError::InvalidBrokerUrl{}));
  std::string out;
  out.reserve(scheme.size() + 3 + host.size());
  out.append(scheme).append("://").append(host);
  return out;
}

std::string pkce_challenge_s256(std::string_view code_verifier) {
  std::array<unsigned char, 32> digest{};
  const auto *bytes = reinterpret_cast<const unsigned char *>(code_verifier.data());
#if MBEDTLS_VERSION_MAJOR >= 3
  // The last argument 0 selects SHA-256 rather than SHA-224. The 3.x library dropped the _ret
  // suffix from this function's name.
  const int rc = mbedtls_sha256(bytes, code_verifier.size(), digest.data(), 0);
#else
  const int rc = mbedtls_sha256_ret(bytes, code_verifier.size(), digest.data(), 0);
#endif
  // A failed hash ends the process, so callers never receive a challenge computed from an unfilled
  // digest.
  if (rc != 0) {
    std::fputs("sha-256 failed\n", stderr);
    std::abort();
  }
  return encoding::base64url_encode(digest);
}

PkcePair pkce_pair_from_bytes(std::span<const std::uint8_t, kVerifierBytes> random) {
  PkcePair pair;
  // The challenge hashes the encoded 43-character verifier text, not the raw random bytes.
  pair.code_verifier = encoding::base64url_encode(random);
  pair.code_challenge = pkce_challenge_s256(pair.code_verifier);
  return pair;
}

std::string oauth_state_from_bytes(std::span<const std::uint8_t, kStateBytes> random) {
  return encoding::base64url_encode(random);
}

PkcePair new_pkce_pair() {
  std::array<std::uint8_t, kVerifierBytes> random{};
  crypto::os_random_fill(random);
  PkcePair pair = pkce_pair_from_bytes(random);
  // The raw verifier bytes are wiped once they are encoded; only the string form leaves the
  // function.
  crypto::secure_wipe(random);
  return pair;
}

std::string new_oauth_state() {
  std::array<std::uint8_t, kStateBytes> random{};
  crypto::os_random_fill(random);
  return oauth_state_from_bytes(random);
}

std::string loopback_redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(CALLBACK_PATH);
}

std::string resource_indicator(std::string_view base) {
  return std::string(without_trailing_slashes(text::trim(base))) + std::string(RESOURCE_PATH);
}

Result<std::string, OAuthError> build_authorize_url(std::string_view broker, const PkcePair &pkce,
                                                    std::string_view redirect_uri,
                                                    std::string_view state) {
  auto origin = normalize_broker_url(broker);
  if (!origin)
    return err(std::move(origin).error());
  // The resource is built from the normalized origin, so it never carries a path the user typed.
  const std::string resource = resource_indicator(*origin);
  const std::string query = encoding::join_form_pairs({
      {"response_type", RESPONSE_TYPE},
      {"client_id", OAUTH_CLIENT_ID},
      {"redirect_uri", redirect_uri},
      {"code_challenge", pkce.code_challenge},
      {"code_challenge_method", CODE_CHALLENGE_METHOD},
      {"resource", resource},
      {"scope", OAUTH_SCOPE},
      {"state", state},
  });
  // The pairs keep the listed order. A failure from normalize_broker_url is passed back unchanged.
  return *origin + std::string(AUTHORIZE_PATH) + "?" + query;
}

} // namespace vt::oauth
