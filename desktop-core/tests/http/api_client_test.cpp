// The API client against the fake service: URLs, the exact headers sent, status classification
// and decoding of the answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "http/api_client.hpp"
#include "records/account.hpp"
#include "records/pending.hpp"
#include "scoped_env.hpp"
#include "json/reader.hpp"

using vt::http::ApiClient;
using vt::http::build_http_client;
using vt::http::check_response;
using vt::http::FormBody;
using vt::http::HttpError;
using vt::http::join_url;
using vt::http::Method;
using vt::http::send_request;
using vt::json::Value;
using vt::test::FakeService;

namespace {

TEST(JoinUrl, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  for (const Case& c : {
           Case{"https://svc.test", "/v1/app/pending", "https://svc.test/v1/app/pending"},
           Case{"https://svc.test/", "v1/app/pending", "https://svc.test/v1/app/pending"},
           Case{"https://svc.test///", "v1/x", "https://svc.test/v1/x"},
           Case{"https://svc.test//", "/v1/x", "https://svc.test/v1/x"},
           Case{"https://svc.test", "", "https://svc.test/"},
           Case{"https://svc.test/", "", "https://svc.test/"},
           Case{"https://svc.test", "/v1//a?b=c//d", "https://svc.test/v1//a?b=c//d"},
           Case{"https://svc.test", "//v1", "https://svc.test//v1"},
           Case{"", "/v1/user/session", "/v1/user/session"},
           Case{"///", "x", "/x"},
           Case{"not a url", "a b", "not a url/a b"},
       }) {
    // Streaming both inputs into the failure message shows which of the similar cases broke.
    EXPECT_EQ(join_url(c.base, c.path), c.url) << c.base << " + " << c.path;
  }
}

TEST(ApiClientBase, DropsEveryTrailingSlash) {
  EXPECT_EQ(ApiClient::new_client("https://svc.test///", build_http_client()).base_url(),
            "https://svc.test");
  EXPECT_EQ(ApiClient::new_client("///", build_http_client()).base_url(), "");
  const std::string kept = "https://svc.test/base/";
  EXPECT_EQ(ApiClient::from_base(kept, build_http_client()).base_url(), "https://svc.test/base");
}

// Success is any status from 200 to 299, and the body is not read; the 299 body holds an invalid
// byte and still passes. A 401 always reads "unauthorized", whatever the body. A 410 gets the
// enrollment text when its JSON body carries login_enrollment_required, here nested inside a
// detail string. A different error, or the bare upper-case word, falls back to the generic form.
// Every other status becomes "http STATUS: BODY", with the body unchanged: padding and newlines
// stay.
TEST(CheckResponse, ClassifiesStatuses) {
  // The 5000 filler bytes show that the body is never shortened in the display. The bytes after
  // them are invalid UTF-8, and html_lossy is the text the display must produce, with each bad
  // sequence replaced by the three-byte replacement character.
  const std::string html =
      "<html>\n<body>" + std::string(5000, 'x') + "\xff\xfe" + "caf\xc3" + "</body></html>\n";
  const std::string html_lossy = "<html>\n<body>" + std::string(5000, 'x') +
                                 "\xef\xbf\xbd\xef\xbf\xbd" + "caf\xef\xbf\xbd" +
                                 "</body></html>\n";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string display; // empty: success
  };
  const std::vector<Case> cases = {
      {200, "", ""},
      {299, "not looked at \xff", ""},
      {204, "", ""},
      {199, "early", "http 199: early"},
      {300, "choose", "http 300: choose"},
      {302, "", "http 302: "},
      {401, R"({"error":"login_enrollment_required"})", "unauthorized"},
      {401, "", "unauthorized"},
      {410, R"({"error":{"code":"x","detail":"see login_enrollment_required now"}})",
       "login enrollment required (QR pairing removed)"},
      {410, R"({"error":"gone"})", R"(http 410: {"error":"gone"})"},
      {410, "LOGIN_ENROLLMENT_REQUIRED", "http 410: LOGIN_ENROLLMENT_REQUIRED"},
      {404, " padded \n", "http 404:  padded \n"},
      {500, html, "http 500: " + html_lossy},
  };
  for (const Case& c : cases) {
    // Several cases share a status (two 401s, three 410s), so the trace names the status and the
    // message tells them apart by text.
    SCOPED_TRACE(c.status);
    auto r = check_response(c.status, c.body);
    if (c.display.empty()) {
      // If a case that should succeed fails, the error's display text is printed with the failure.
      EXPECT_TRUE(r.ok()) << r.error().display();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), c.display);
    }
  }
  // Besides the text, the error variant matters to callers. A 500 is the Http variant and keeps
  // the numeric status; a 401 is the Unauthorized variant.
  auto http = check_response(500, html);
  ASSERT_TRUE(http.error().is<HttpError::Http>());
  EXPECT_EQ(http.error().get<HttpError::Http>()->status, 500);
  EXPECT_TRUE(check_response(401, "").error().is<HttpError::Unauthorized>());
}

// What the fake service logged of one request.
struct Received {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
};

// Reads the fake service's JSON request log into Received records. Header names are lower-cased so
// checks don't depend on the case the client used. The log is cleared afterwards, so each call
// returns only the requests made since the previous call.
std::vector<Received> received(FakeService& svc) {
  auto log = vt::json::parse(svc.requests());
  EXPECT_TRUE(log.ok()) << log.error();
  std::vector<Received> out;
  // A log that fails to parse has already failed the test through the EXPECT above. The empty
  // result then also fails the callers' size checks.
  if (!log.ok())
    return out;
  for (const Value& r : log->find("requests")->as_array()) {
    Received rec;
    rec.method = r.find("method")->as_string();
    rec.target = r.find("target")->as_string();
    // Each header is logged as a two-element array: [name, value].
    for (const Value& h : r.find("headers")->as_array()) {
      std::string name = h.as_array()[0].as_string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      // This is checked before the map insert, because the map would otherwise keep only the last
      // value and hide a header that was sent twice.
      EXPECT_EQ(rec.headers.count(name), 0u) << "header sent twice: " << name;
      rec.headers[name] = h.as_array()[1].as_string();
    }
    rec.body = r.find("body")->as_string();
    out.push_back(std::move(rec));
  }
  svc.clear_requests();
  return out;
}

class ApiClientTest : public ::testing::Test {
protected:
  // Proxy variables are cleared before each test, so an inherited proxy setting can't reroute the
  // requests meant for the fake on 127.0.0.1.
  void SetUp() override { env_.clear_proxies(); }
  vt::test::ScopedEnv env_;
  FakeService svc_;
};

TEST_F(ApiClientTest, SendsExactlyTheFixedHeaders) {
  const std::string host = "127.0.0.1:" + std::to_string(svc_.port());
  // 2 << 20 is 2,097,152 bytes, and its decimal size is the content-length expected for the last
  // case.
  const std::string big(2 << 20, 'b'); // large enough for clients that would ask 100-continue
  struct Case {
    Method method;
    std::optional<std::string> bearer;
    std::optional<std::string> body;
    std::string sent_method;
    std::map<std::string, std::string> headers; // besides host
    bool form = false;
  };
  const std::string json_type = "application/json; charset=utf-8";
  const std::string form_type = "application/x-www-form-urlencoded";
  // The cases show the rules. Accept is always sent, and authorization only when a bearer is
  // given. Content-type appears only when a body is given: JSON by default, urlencoded for
  // FormBody. An empty body (PUT "") still counts as a body and gets a JSON content type. A POST
  // with no body sends only "content-length: 0". GET and DELETE without a body send no length at
  // all.
  const std::vector<Case> cases = {
      {Method::Get, std::nullopt, std::nullopt, "GET", {{"accept", "application/json"}}},
      {Method::Get,
       "tok.en",
       std::nullopt,
       "GET",
       {{"accept", "application/json"}, {"authorization", "Bearer tok.en"}}},
      {Method::Delete,
       "t",
       std::nullopt,
       "DELETE",
       {{"accept", "application/json"}, {"authorization", "Bearer t"}}},
      {Method::Post,
       std::nullopt,
       std::string(R"({"a":1})"),
       "POST",
       {{"accept", "application/json"}, {"content-type", json_type}, {"content-length", "7"}}},
      {Method::Post,
       std::nullopt,
       std::string("a=1&b=%20"),
       "POST",
       {{"accept", "application/json"}, {"content-type", form_type}, {"content-length", "9"}},
       true},
      {Method::Patch,
       "t",
       std::string("{}"),
       "PATCH",
       {{"accept", "application/json"},
        {"authorization", "Bearer t"},
        {"content-type", json_type},
        {"content-length", "2"}}},
      {Method::Put,
       std::nullopt,
       std::string(""),
       "PUT",
       {{"accept", "application/json"}, {"content-type", json_type}, {"content-length", "0"}}},
      {Method::Post,
       std::nullopt,
       std::nullopt,
       "POST",
       {{"accept", "application/json"}, {"content-length", "0"}}},
      {Method::Post,
       std::nullopt,
       big,
       "POST",
       {{"accept", "application/json"},
        {"content-type", json_type},
        {"content-length", std::to_string(big.size())}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(vt::http::wire_name(c.method)) + (c.form ? " form" : ""));
    auto client = build_http_client();
    // send_request takes string views, so the case's optional strings are turned into views that
    // point into the case, which outlives the call.
    std::optional<std::string_view> bearer;
    std::optional<std::string_view> body;
    if (c.bearer)
      bearer = *c.bearer;
    if (c.body)
      body = *c.body;
    const std::string url = svc_.origin() + "/v1/echo?q=1";
    // Only form cases go through FormBody, and each of them carries a body, so dereferencing body
    // there is defined.
    auto r = c.form ? send_request(client, c.method, url, bearer, FormBody{*body})
                    : send_request(client, c.method, url, bearer, body);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->status, 404); // the fake has no such route; only the request matters here
    auto log = received(svc_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.sent_method);
    EXPECT_EQ(log[0].target, "/v1/echo?q=1");
    // The whole map is compared, so any header the client adds beyond the listed ones and host
    // fails the case, as does any header missing from the list.
    auto expected = c.headers;
    expected["host"] = host;
    EXPECT_EQ(log[0].headers, expected);
    // A missing body must arrive as an empty body.
    EXPECT_EQ(log[0].body, c.body.value_or(""));
  }
}

TEST_F(ApiClientTest, TypedOperationsAgainstTheService) {
  // The seed gives one user, id1, reached with the user token "ut", and one device, dev1, reached
  // with the device token "dt". The device holds one pending request, r1, which the later calls
  // read and then approve.
  svc_.seed(R"({"users":{"id1":{"display_name":"Ann","locale":"en","auth":{"totp":true}}},
               "user_tokens":{"ut":"id1"},
               "devices":{"dev1":{"device_token":"dt","identity_id":"id1"}},
               "pending":{"dev1":[{"request_id":"r1","payload_hash":"h","payload":{"nonce":"n1"}}]}})");
  // The trailing slash on the origin is dropped by new_client, so the leading-slash paths below
  // still join with a single slash.
  auto api = ApiClient::new_client(svc_.origin() + "/", build_http_client());

  auto me = api.get_json<vt::records::MeResponse>("/v1/user/me", "ut");
  ASSERT_TRUE(me.ok()) << me.error().display();
  EXPECT_EQ(me->identity_id, "id1");
  EXPECT_EQ(me->display_name, "Ann");
  EXPECT_EQ(vt::json::write_value(me->auth), R"({"totp":true})");

  // Only locale is set in the patch, and log[1] shows that only that field is serialized into the
  // body.
  auto patched = api.send_json<vt::records::MeResponse>(Method::Patch, "/v1/user/me", "ut",
                                                        vt::records::ProfilePatch{.locale = "fr"});
  ASSERT_TRUE(patched.ok()) << patched.error().display();
  EXPECT_EQ(patched->locale, "fr");

  // The path has no leading slash; log[2] shows it still reaches "/v1/user/session".
  auto session = api.get_json<vt::records::UserSession>("v1/user/session", "ut");
  ASSERT_TRUE(session.ok()) << session.error().display();
  EXPECT_EQ(session->identity_id, "id1");

  // Device endpoints take the device token, not the user token.
  auto pending = api.get_json<vt::records::PendingList>("/v1/app/pending", "dt");
  ASSERT_TRUE(pending.ok()) << pending.error().display();
  ASSERT_EQ(pending->items.size(), 1u);
  EXPECT_EQ(pending->items[0].request_id, "r1");

  // The object is built with request_id first, but log[4] shows the body going out with decision
  // first. The ack's to_text keeps the key order of the service's answer.
  vt::json::Object verdict{{"request_id", "r1"}, {"decision", "approved"}};
  auto ack = api.send_json<vt::records::VerdictAck>(Method::Post, "/v1/app/verdicts", "dt",
                                                    Value(verdict));
  ASSERT_TRUE(ack.ok()) << ack.error().display();
  EXPECT_EQ(vt::json::to_text(*ack),
            R"({"request_id":"r1","status":"accepted","decision":"approved"})");

  // No log was read since the seed, so all five calls are here, in call order.
  auto log = received(svc_);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].target, "/v1/user/me");
  EXPECT_EQ(log[1].body, R"({"locale":"fr"})");
  EXPECT_EQ(log[2].target, "/v1/user/session");
  EXPECT_EQ(log[3].headers["authorization"], "Bearer dt");
  EXPECT_EQ(log[4].body, R"({"decision":"approved","request_id":"r1"})");

  // No body record: no body and no content type.
  svc_.force(R"({"status":200,"json":{"ok":1}})");
  // An empty optional<Value> means no body at all. It differs from an empty or null JSON value: no
  // content-type is sent.
  auto bare =
      api.send_json<Value>(Method::Post, "/v1/user/me/totp/enroll", "ut", std::optional<Value>());
  ASSERT_TRUE(bare.ok()) << bare.error().display();
  log = received(svc_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers.count("content-type"), 0u);
  EXPECT_EQ(log[0].body, "");
}

TEST_F(ApiClientTest, AnswersBecomeTheDocumentedErrors) {
  auto api = ApiClient::new_client(svc_.origin(), build_http_client());
  // Sent as bytes: the page ends in an invalid pair (C3 28) and a stray continuation byte.
  const std::string page_latin1 =
      "<!doctype html><title>oops</title>\\n" + std::string(3000, '.') + "\\u00c3( bad \\u0080";
  const std::string page_lossy = "<!doctype html><title>oops</title>\n" + std::string(3000, '.') +
                                 "\xef\xbf\xbd( bad \xef\xbf\xbd";
  struct Case {
    std::string force; // forced answer, JSON
    bool del;          // DELETE instead of GET
    std::string display;
  };
  // An empty body fails decoding for a typed record and for delete_json's plain Value alike, even
  // on a 204, so success needs a JSON body. Trailing characters and a wrong field type are decode
  // errors that report line and column. Status errors keep check_response's texts.
  const std::vector<Case> cases = {
      {R"({"status":200,"body":""})", false,
       "decode: EOF while parsing a value at line 1 column 0"},
      {R"({"status":200,"body":""})", true, "decode: EOF while parsing a value at line 1 column 0"},
      {R"({"status":204})", true, "decode: EOF while parsing a value at line 1 column 0"},
      {R"({"status":200,"body":"{} x"})", false, "decode: trailing characters at line 1 column 4"},
      {R"({"status":200,"body":"{\"items\":null}"})", false,
       "decode: invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"status":401,"json":{"error":"login_enrollment_required"}})", false, "unauthorized"},
      {R"({"status":410,"json":{"error":"login_enrollment_required"}})", true,
       "login enrollment required (QR pairing removed)"},
      {R"({"status":410,"json":{"error":"gone"}})", false, R"(http 410: {"error":"gone"})"},
      {R"({"status":300,"body":"pick one"})", false, "http 300: pick one"},
      {R"({"status":500,"content_type":"text/html","body_latin1":")" + page_latin1 + R"("})", false,
       "http 500: " + page_lossy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.force);
    svc_.force(c.force);
    std::string display;
    // delete_json returns a JSON value and get_json a typed record. Both are reduced to "ok" or
    // the error's display text, so one expectation covers either path.
    if (c.del) {
      auto r = api.delete_json("/v1/user/devices/d1", "ut");
      display = r.ok() ? "ok" : r.error().display();
    } else {
      auto r = api.get_json<vt::records::PendingList>("/v1/app/pending", "dt");
      display = r.ok() ? "ok" : r.error().display();
    }
    EXPECT_EQ(display, c.display);
  }

  // Whitespace after the value is fine, for a JSON value as for a record.
  svc_.force(R"({"status":200,"body":"{} \n\r\n\t "})");
  // A body of {} followed by spaces, newlines and a tab decodes to an empty object.
  auto value = api.delete_json("/v1/user/policies/p1", "ut");
  ASSERT_TRUE(value.ok()) << value.error().display();
  EXPECT_EQ(*value, Value(vt::json::Object{}));
  // A literal null is a valid answer for delete_json and decodes to a null Value rather than an
  // error.
  svc_.force(R"({"status":200,"body":"null"})");
  auto null = api.delete_json("/v1/user/policies/p1", "ut");
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->is_null());
}

} // namespace
