#pragma once
// The code exchange at the broker's token endpoint (authorization-code grant with PKCE).

#include <string_view>

#include "http/client.hpp"
#include "oauth/oauth_error.hpp"
#include "records/token_response.hpp"
#include "util/result.hpp"

namespace vt::oauth {

// POSTs the form grant_type, code, redirect_uri, client_id, code_verifier to
// "{origin}/oauth/token" without a bearer. TokenExchange wraps a transport error's text,
// "http {status}: {body}" for a status outside 200 to 299 and "decode: {}" for an answer that
// is not a TokenResponse; a blank access token is EmptyAccessToken.
Result<records::TokenResponse, OAuthError>
exchange_code(http::HttpClient &client, std::string_view broker, std::string_view code,
              std::string_view code_verifier, std::string_view redirect_uri);

} // namespace vt::oauth
