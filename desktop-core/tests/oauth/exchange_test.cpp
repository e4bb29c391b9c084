/*
 * Tests the authorization-code exchange against a FakeService on loopback: first the TokenResponse
 * record alone, then exchange_code end to end. The fixture seeds one unused code bound to a
 * redirect and a PKCE challenge. Each test calls exchange with a fresh HTTP client, and the
 * service's request log is parsed to see what was sent. Failures are compared through
 * OAuthError::display, whose text starts with "token exchange failed: " followed by the stage that
 * failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service.hpp"
#include "http/client.hpp"
#include "oauth/exchange.hpp"
#include "oauth/request.hpp"
#include "records/token_response.hpp"
#include "scripted_server.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace {

using vt::oauth::exchange_code;
using vt::records::TokenResponse;

// Unknown members such as the object-valued id_token are skipped; only access_token is required.
TEST(TokenResponseRecord, ReadsWhatTheBrokerMaySend) {
  auto full = vt::json::from_text<TokenResponse>(
      R"({"access_token":"a","token_type":"Bearer","expires_in":3600,"refresh_token":"r",)"
      R"("scope":"openid","id_token":{"x":[1]}})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->access_token, "a");
  EXPECT_EQ(full->token_type, "Bearer");
  EXPECT_EQ(full->expires_in, 3600u);
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->scope, "openid");

  // Each form leaves the optional members unset, through missing keys, nulls, short arrays or
  // surrounding white space. token_type falls back to an empty string, not to an absent value.
  for (const std::string text :
       {R"({"access_token":"a"})", R"({"access_token":"a","expires_in":null,"scope":null})",
        R"(["a"])", R"(["a","",null,null,null])", " {\"access_token\":\"a\"}\n "}) {
    auto r = vt::json::from_text<TokenResponse>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->access_token, "a");
    EXPECT_EQ(r->token_type, "");
    EXPECT_FALSE(r->expires_in.has_value());
    EXPECT_FALSE(r->refresh_token.has_value());
  }
}

// Each case checks only that the reader's message contains the fragment, so positions and the rest
// of the wording are free.
TEST(TokenResponseRecord, RefusesBadValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"token_type":"Bearer"})", "missing field `access_token`"},
      {R"({"access_token":null})", "invalid type: null, expected a string"},
      {R"({"access_token":"a","token_type":null})", "invalid type: null, expected a string"},
      {R"({"access_token":"a","expires_in":-1})", "expected u64"},
      {R"({"access_token":"a","expires_in":3600.5})", "expected u64"},
      {R"({"access_token":"a","expires_in":1e3})", "expected u64"},
      {R"({"access_token":"a","expires_in":"3600"})", "expected u64"},
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
      {R"([])", "invalid length 0, expected struct TokenResponse"},
      {R"({"access_token":"a"} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const auto &[text, part] : cases) {
    auto r = vt::json::from_text<TokenResponse>(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find(part), std::string::npos) << text << ": " << r.error();
  }
}

class CodeExchange : public ::testing::Test {
protected:
  // The verifier whose S256 challenge SetUp stores with code c1; any other verifier fails PKCE at
  // the broker.
  static constexpr const char *kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

  void SetUp() override {
    // Port 40123 only shapes the redirect string, which exchange later sends; the seeded code is
    // bound to this exact redirect_uri.
    redirect = vt::oauth::loopback_redirect_uri(40123);
    svc.seed(R"({"users":{"id1":{}},"codes":{"c1":{"identity_id":"id1","redirect_uri":")" +
             redirect + R"(","code_challenge":")" + vt::oauth::pkce_challenge_s256(kVerifier) +
             R"(","scope":"openid offline_access","used":false}}})");
  }

  vt::Result<TokenResponse, vt::oauth::OAuthError> exchange(const std::string &code,
                                                            const std::string &verifier) {
    // A fresh client per call. The path on the broker URL is dropped, since the request log shows
    // the POST arriving at /oauth/token.
    auto client = vt::http::build_http_client();
    return exchange_code(client, svc.origin() + "/ignored/path", code, verifier, redirect);
  }

  // The log is JSON holding a requests array. A null Value is returned when the array is empty,
  // because EXPECT failures do not stop the test and back() on an empty list is undefined.
  vt::json::Value last_request() {
    auto log = vt::json::parse(svc.requests());
    EXPECT_TRUE(log.ok());
    const auto &list = log->find("requests")->as_array();
    EXPECT_FALSE(list.empty());
    return list.empty() ? vt::json::Value() : list.back();
  }

  vt::test::FakeService svc;
  std::string redirect;
};

TEST_F(CodeExchange, SendsTheFormAndReturnsTheToken) {
  auto token = exchange("c1", kVerifier);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_FALSE(token->access_token.empty());

  const vt::json::Value req = last_request();
  EXPECT_EQ(req.find("method")->as_string(), "POST");
  EXPECT_EQ(req.find("path")->as_string(), "/oauth/token");
  // The form keeps this key order and form-encodes the redirect URI. The verifier is the only
  // proof sent with the code.
  EXPECT_EQ(req.find("body")->as_string(),
            "grant_type=authorization_code&code=c1"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Foauth%2Fcallback"
            "&client_id=vantrel-desktop&code_verifier=" +
                std::string(kVerifier));
  bool form = false;
  // Header names are lowered before comparing, since HTTP treats them case-insensitively. No
  // Authorization header may appear, and Content-Type must be the form type.
  for (const auto &h : req.find("headers")->as_array()) {
    std::string name = h.as_array()[0].as_string();
    for (auto &c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(name, "authorization");
    if (name == "content-type")
      form = h.as_array()[1].as_string() == "application/x-www-form-urlencoded";
  }
  EXPECT_TRUE(form);

  // The code is spent: the broker refuses it the second time.
  auto again = exchange("c1", kVerifier);
  ASSERT_FALSE(again.ok());
  // rfind from position 0 is a starts-with test; the broker's body after the prefix is not pinned.
  EXPECT_EQ(again.error().display().rfind("token exchange failed: http 400: ", 0), 0u)
      << again.error().display();
}

TEST_F(CodeExchange, WrongVerifierIsTheBrokersRefusal) {
  // Differs from kVerifier only in its last character.
  auto token = exchange("c1", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXX");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().display(), R"(token exchange failed: http 400: {"error":"invalid_grant",)"
                                     R"("error_description":"PKCE verification failed"})");
}

TEST_F(CodeExchange, AnswersThatAreNotAUsableToken) {
  struct Case {
    std::string force;
    std::string expected;
  };
  // Builds the expected text from the reader itself, so these cases follow the reader's messages
  // instead of copying them.
  const auto decode = [](const std::string &body) {
    return "token exchange failed: decode: " + vt::json::from_text<TokenResponse>(body).error();
  };
  // A non-2xx answer becomes "http <status>: <body>" with the body as sent, and a body that is not
  // valid UTF-8 is read lossily. A 200 whose access_token is only white space is refused. A 200
  // body the reader rejects reports that error after "decode: ".
  const std::vector<Case> cases = {
      {R"({"status":400,"body":"{\"error\":\"invalid_request\"}"})",
       R"(token exchange failed: http 400: {"error":"invalid_request"})"},
      {R"({"status":401,"body":"nope"})", "token exchange failed: http 401: nope"},
      {R"({"status":410,"body":"login_enrollment_required"})",
       "token exchange failed: http 410: login_enrollment_required"},
      {R"({"status":503,"body_latin1":"a\u00ffb"})",
       "token exchange failed: http 503: a\xEF\xBF\xBD"
       "b"},
      {R"({"status":200,"body":"{\"access_token\":\" \\t \"}"})", "empty access token"},
      {R"({"status":200,"body":"{\"token_type\":\"Bearer\"}"})",
       decode(R"({"token_type":"Bearer"})")},
      {R"({"status":200,"body":""})", decode("")},
      {R"({"status":200,"body":"{\"access_token\":\"a\",\"expires_in\":-1}"})",
       decode(R"({"access_token":"a","expires_in":-1})")},
  };
  for (const auto &c : cases) {
    svc.force(c.force);
    auto token = exchange("c1", kVerifier);
    ASSERT_FALSE(token.ok()) << c.force;
    EXPECT_EQ(token.error().display(), c.expected) << c.force;
  }
  // A token with white space around it is returned as sent.
  svc.force(R"({"status":200,"body":"{\"access_token\":\" tok \",\"expires_in\":null}"})");
  auto token = exchange("c1", kVerifier);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(token->access_token, " tok ");
}

TEST_F(CodeExchange, TransportFailureAndBadBroker) {
  auto client = vt::http::build_http_client();
  // unused_port gives a loopback port with no listener, so the call fails at the transport stage
  // before any HTTP status exists.
  const std::string closed = "http://127.0.0.1:" + std::to_string(vt::test::unused_port());
  auto refused = exchange_code(client, closed, "c", kVerifier, redirect);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display().rfind("token exchange failed: http transport: ", 0), 0u)
      << refused.error().display();

  // The log is cleared first, so the empty log afterwards proves the bad URL was refused before
  // anything was sent.
  svc.clear_requests();
  auto bad = exchange_code(client, "  //  ", "c", kVerifier, redirect);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "invalid broker URL");
  EXPECT_EQ(svc.requests(), R"({"requests":[]})");
}

} // namespace
