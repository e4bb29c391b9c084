/*
 * Exchanges an authorization code for tokens. It POSTs a form to the broker's token path and
 * decodes the JSON answer into a TokenResponse. The form body and the response body are wiped once
 * used, and each failure becomes a TokenExchange or EmptyAccessToken error.
 */
#include "oauth/exchange.hpp"

#include "crypto/wipe.hpp"
#include "encoding/form.hpp"
#include "oauth/request.hpp"
#include "text/text.hpp"
#include "json/record.hpp"

namespace vt::oauth {

Result<records::TokenResponse, OAuthError>
exchange_code(http::HttpClient& client, std::string_view broker, std::string_view code,
              std::string_view code_verifier, std::string_view redirect_uri) {
  auto origin = normalize_broker_url(broker);
  // An unusable broker text returns normalize_broker_url's own error unchanged.
  if (!origin)
    return err(std::move(origin).error());
  const std::string url = *origin + std::string(TOKEN_PATH);
  // The body carries the code and the verifier: wiped once sent.
  std::string body = encoding::join_form_pairs({
      {"grant_type", "authorization_code"},
      {"code", code},
      {"redirect_uri", redirect_uri},
      {"client_id", OAUTH_CLIENT_ID},
      {"code_verifier", code_verifier},
  });
  auto sent =
      http::send_request(client, http::Method::Post, url, std::nullopt, http::FormBody{body});
  // The wipe comes before the result is checked, so the code and verifier are cleared on both the
  // failure and the success path.
  crypto::secure_wipe_text(body);
  if (!sent)
    return err(OAuthError(OAuthError::TokenExchange{sent.error().display()}));
  http::Response& response = *sent;
  if (response.status < 200 || response.status > 299) {
    return err(OAuthError(OAuthError::TokenExchange{"http " + std::to_string(response.status) +
                                                    ": " + text::from_utf8_lossy(response.body)}));
  }
  auto token = json::from_text<records::TokenResponse>(response.body);
  // The wipe comes after decoding and before the result is checked, so both the decode-failure and
  // success paths clear the body.
  crypto::secure_wipe_text(response.body);
  if (!token)
    return err(OAuthError(OAuthError::TokenExchange{"decode: " + token.error()}));
  // An access token made only of whitespace counts as empty.
  if (text::trim(token->access_token).empty())
    return err(OAuthError(OAuthError::EmptyAccessToken{}));
  return std::move(token).value();
}

} // namespace vt::oauth
