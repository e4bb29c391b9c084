/*
 * Tests the pieces that make up an OAuth sign-in request. These are broker URL normalisation, form
 * encoding, PKCE values and state, the loopback redirect and resource addresses, and the authorize
 * URL built from them. It also checks the display text of each OAuthError variant.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "encoding/form.hpp"
#include "oauth/oauth_error.hpp"
#include "oauth/request.hpp"

namespace {

using namespace vt::oauth;

TEST(BrokerUrl, NormalisesToSchemeAndHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host", "https://host"},
      {"  \t host/// \u3000", "https://host"},
      {"http://host/", "http://host"},
      {"HTTPS://Host", "HTTPS://Host"},
      {"ftp://host", "ftp://host"},
      {"host:8443/a/b", "https://host:8443"},
      {"https://host?x=1", "https://host?x=1"},
      {"https://user@host:1/p?q#f", "https://user@host:1"},
      {"://host", "://host"},
      {"host/a?next=https://other", "host/a?next=https://other"},
      {"http://127.0.0.1:8080////", "http://127.0.0.1:8080"},
  };
  for (const auto &[in, out] : cases) {
    auto r = normalize_broker_url(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(*r, out) << in;
  }
}

TEST(BrokerUrl, RefusesTextsWithoutHost) {
  // Refused whenever nothing is left for a host once trimming and cutting are done, whether the
  // scheme is written or not.
  for (const std::string in :
       {"", "   ", "///", "://", " :// ", "https:///x", "https:///", "http://", "ftp://///"}) {
    auto r = normalize_broker_url(in);
    ASSERT_FALSE(r.ok()) << in << " gave " << (r.ok() ? *r : "");
    EXPECT_EQ(r.error().display(), "invalid broker URL") << in;
  }
}

TEST(FormEncode, KeepsUnreservedAndEncodesTheRest) {
  // A-Z, a-z, 0-9 and -._~ are kept, a space becomes +, and every other byte becomes %XX in
  // uppercase hex. NUL, 0x7F and 0xFF are encoded the same way, one byte at a time.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a b", "a+b"},
      {"+", "%2B"},
      {"*", "%2A"},
      {"%", "%25"},
      {"/", "%2F"},
      {":", "%3A"},
      {"&=?#", "%26%3D%3F%23"},
      {"\xC3\xA9", "%C3%A9"},
      {"~-._", "~-._"},
      {"AZaz09", "AZaz09"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"http://127.0.0.1:5/oauth/callback", "http%3A%2F%2F127.0.0.1%3A5%2Foauth%2Fcallback"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(vt::encoding::form_encode(in), out) << in;
}

TEST(FormEncode, PairsEncodeKeysAndValuesInOrder) {
  // Pairs keep the order given, not sorted, and an empty value still writes its = sign.
  const auto pieces = vt::encoding::encode_form_pairs({{"b key", "1/2"}, {"a", ""}, {"c", "~*"}});
  EXPECT_EQ(pieces, (std::vector<std::string>{"b+key=1%2F2", "a=", "c=~%2A"}));
  EXPECT_EQ(vt::encoding::join_form_pairs({{"x", "1"}, {"y", "2"}}), "x=1&y=2");
  EXPECT_EQ(vt::encoding::join_form_pairs({}), "");
}

TEST(Pkce, Rfc7636AppendixB) {
  const std::array<std::uint8_t, 32> random = {
      116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
      22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  // pkce_pair_from_bytes is deterministic, so fixed input pins both strings, and the pair's
  // challenge agrees with pkce_challenge_s256 run on its verifier.
  const PkcePair pair = pkce_pair_from_bytes(random);
  EXPECT_EQ(pair.code_verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pair.code_challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // SHA-256 of the empty text, unpadded base64url.
  EXPECT_EQ(pkce_challenge_s256(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(Pkce, RandomValuesAreFreshAndUnpaddedBase64url) {
  const auto in_alphabet = [](const std::string &s) {
    return s.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  // One set holds verifiers and states alike, so any repeat across 20 rounds fails, including a
  // state equal to an earlier verifier.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const PkcePair pair = new_pkce_pair();
    const std::string state = new_oauth_state();
    EXPECT_EQ(pair.code_verifier.size(), 43u);
    // A SHA-256 digest is 32 bytes, which unpadded base64url writes as 43 characters (256 bits /
    // 6, rounded up).
    EXPECT_EQ(pair.code_challenge.size(), 43u);
    EXPECT_EQ(state.size(), 32u);
    EXPECT_TRUE(in_alphabet(pair.code_verifier) && in_alphabet(pair.code_challenge) &&
                in_alphabet(state));
    EXPECT_EQ(pair.code_challenge, pkce_challenge_s256(pair.code_verifier));
    EXPECT_TRUE(seen.insert(pair.code_verifier).second);
    EXPECT_TRUE(seen.insert(state).second);
  }
}

TEST(SignInAddresses, RedirectAndResource) {
  EXPECT_EQ(loopback_redirect_uri(1), "http://127.0.0.1:1/oauth/callback");
  EXPECT_EQ(loopback_redirect_uri(65535), "http://127.0.0.1:65535/oauth/callback");
  EXPECT_EQ(loopback_redirect_uri(8080), "http://127.0.0.1:8080/oauth/callback");
  EXPECT_EQ(resource_indicator("https://host"), "https://host/user");
  // resource_indicator normalises the broker first, so white space and trailing slashes are
  // dropped before "/user" is appended.
  EXPECT_EQ(resource_indicator(" https://host/// "), "https://host/user");
}

TEST(SignInAddresses, AuthorizeUrlHasTheEightPairsInOrder) {
  // The verifier is a marker that must never appear in the URL; only its challenge is sent.
  const PkcePair pair{"verifier-never-sent-aaaaaaaaaaaaaaaaaaaaaaa",
                      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  const std::string redirect = loopback_redirect_uri(49152);
  // The broker path /login/ is replaced by /oauth/authorize and https is added. The resource is
  // form-encoded, and the space in the scope becomes +.
  auto url = build_authorize_url(" broker.example/login/ ", pair, redirect, "St4te_-x");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "https://broker.example/oauth/authorize?response_type=code"
                  "&client_id=vantrel-desktop"
                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Foauth%2Fcallback"
                  "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                  "&code_challenge_method=S256"
                  "&resource=https%3A%2F%2Fbroker.example%2Fuser"
                  "&scope=openid+offline_access"
                  "&state=St4te_-x");
  EXPECT_EQ(url->find(pair.code_verifier), std::string::npos);
  // The same inputs give the same URL, so nothing random is added inside build_authorize_url.
  auto again = build_authorize_url(" broker.example/login/ ", pair, redirect, "St4te_-x");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *url);

  auto bad = build_authorize_url(" / ", pair, redirect, "s");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "invalid broker URL");
}

TEST(OAuthErrorText, EachVariant) {
  // Variants carrying text append it after their prefix; the others have fixed messages.
  EXPECT_EQ(OAuthError(OAuthError::InvalidBrokerUrl{}).display(), "invalid broker URL");
  EXPECT_EQ(OAuthError(OAuthError::MissingCode{}).display(), "missing authorization code");
  EXPECT_EQ(OAuthError(OAuthError::StateMismatch{}).display(), "oauth state mismatch");
  EXPECT_EQ(OAuthError(OAuthError::Provider{"x: y"}).display(), "oauth error: x: y");
  EXPECT_EQ(OAuthError(OAuthError::TokenExchange{"http 400: {}"}).display(),
            "token exchange failed: http 400: {}");
  EXPECT_EQ(OAuthError(OAuthError::EmptyAccessToken{}).display(), "empty access token");
}

} // namespace
