// The account request builders against the fake service: the exact method, path, bearer and
// body each one sends, and the one-segment encoding of the ids in those paths.

#include <gtest/gtest.h>

#include <string>

#include "encoding/path_segment.hpp"
#include "fake_service.hpp"
#include "http/api_client.hpp"
#include "self_service/requests.hpp"
#include "json/reader.hpp"

using vt::encoding::encode_path_segment;
using vt::http::ApiClient;
using vt::http::build_http_client;
using vt::json::Value;
using vt::test::FakeService;

namespace {

// Letters, digits and -._~ are kept and every other byte becomes %XX in upper-case hex, e.g. the
// two bytes \xc3\xa9 give %C3%A9. A segment that is exactly "." or ".." has its dots encoded,
// while longer dot runs or dots beside other characters are kept.
TEST(PathSegment, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case &c : {
           Case{"", ""},
           Case{"a/b c", "a%2Fb%20c"},
           Case{"AZaz09-._~", "AZaz09-._~"},
           Case{"dev_1.2~x-y", "dev_1.2~x-y"},
           Case{"%", "%25"},
           Case{"a+b:c@d", "a%2Bb%3Ac%40d"},
           Case{"..", "%2E%2E"},
           Case{".", "%2E"},
           Case{"...", "..."},
           Case{"a..", "a.."},
           Case{"?#[]", "%3F%23%5B%5D"},
           Case{"\xc3\xa9", "%C3%A9"},
           Case{" id ", "%20id%20"},
           Case{std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
       }) {
    EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
  }
}

class RequestBuilders : public ::testing::Test {
protected:
  // Answers the next request with `answer` and returns the client the builder gets.
  ApiClient client(const std::string &answer = R"({"status":200,"json":{"ok":true}})") {
    // The fake answers the next request with this spec, which the builder under test then receives
    // as its reply.
    svc.force(answer);
    return ApiClient::new_client(svc.origin() + "/", build_http_client());
  }

  // The one request the fake received: {method, path, authorization, body}.
  struct Seen {
    std::string method, path, authorization, body;
  };
  // Expects exactly one logged request, so each loop iteration must clear the log before its call.
  // If nothing arrived, empty fields are returned, so the following EXPECTs fail instead of
  // indexing an empty array.
  Seen seen() {
    auto log = vt::json::parse(svc.requests());
    EXPECT_TRUE(log.ok());
    const auto &requests = log->find("requests")->as_array();
    EXPECT_EQ(requests.size(), 1u);
    Seen s;
    if (requests.empty())
      return s;
    const Value &r = requests.back();
    s.method = r.find("method")->as_string();
    s.path = r.find("path")->as_string();
    s.body = r.find("body")->as_string();
    // Headers are logged as [name, value] pairs. Only the exact lowercase name "authorization" is
    // matched.
    for (const Value &h : r.find("headers")->as_array()) {
      if (h.as_array()[0].as_string() == "authorization")
        s.authorization = h.as_array()[1].as_string();
    }
    return s;
  }

  FakeService svc;
};

// Label and nonce are trimmed and left out when nothing remains, as in the second case. Plugin and
// action are sent untouched with their spaces. Body keys come out in sorted order.
TEST_F(RequestBuilders, RememberPolicyTrimsLabelAndNonceOnly) {
  struct Case {
    std::optional<std::string_view> label, nonce;
    std::string body;
  };
  for (const Case &c : {
           Case{" Remembered from Desktop\t", " n-1 ",
                R"({"action":" act ","label":"Remembered from Desktop","plugin":" gh ",)"
                R"("source_nonce":"n-1"})"},
           Case{" \t", "\xe2\x80\x83", R"({"action":" act ","plugin":" gh "})"},
           Case{std::nullopt, std::nullopt, R"({"action":" act ","plugin":" gh "})"},
       }) {
    // Each case needs a fresh log because seen() requires exactly one request.
    svc.clear_requests();
    auto api = client();
    auto r = vt::self_service::remember_policy(api, "ut-1", " gh ", " act ", c.label, c.nonce);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Value(vt::json::Object{{"ok", true}}));
    const Seen s = seen();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, "/v1/user/policies/remember");
    EXPECT_EQ(s.authorization, "Bearer ut-1");
    EXPECT_EQ(s.body, c.body);
  }
}

// Neither password is trimmed, and an empty new password is still sent. A reply body of "null"
// reads as a null Value.
TEST_F(RequestBuilders, ChangePasswordSendsBothTextsUnchanged) {
  auto api = client(R"({"status":200,"body":"null"})");
  auto r = vt::self_service::change_password(api, "ut", "  old pw ", "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  const Seen s = seen();
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.path, "/v1/user/me/password");
  EXPECT_EQ(s.body, R"({"current_password":"  old pw ","new_password":""})");
}

// The device id is encoded as one path segment, so a slash or space cannot add segments.
TEST_F(RequestBuilders, SmokeTestPostsAnEmptyObjectToTheEncodedDevicePath) {
  struct Case {
    const char *id, *path;
  };
  // The dot ids reach the service as ids, not as steps up to another resource.
  for (const Case &c : {Case{"a/b c", "/v1/user/devices/a%2Fb%20c/smoke-test"},
                        Case{"..", "/v1/user/devices/%2E%2E/smoke-test"},
                        Case{".", "/v1/user/devices/%2E/smoke-test"}}) {
    svc.clear_requests();
    auto api = client();
    ASSERT_TRUE(vt::self_service::device_smoke_test(api, "ut", c.id).ok()) << c.id;
    const Seen s = seen();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.body, "{}");
  }
}

// Credentials inserted as b then a are written as a then b. The slash in the plugin id is encoded.
TEST_F(RequestBuilders, PluginCredentialsAreSortedThenMerge) {
  auto api = client();
  vt::json::Object creds{{"b", "2"}, {"a", Value(1)}};
  ASSERT_TRUE(vt::self_service::put_plugin_credentials(api, "ut", "gh/x", creds, true).ok());
  const Seen s = seen();
  EXPECT_EQ(s.method, "PUT");
  EXPECT_EQ(s.path, "/v1/user/plugins/gh%2Fx/credentials");
  EXPECT_EQ(s.body, R"({"credentials":{"a":1,"b":"2"},"merge":true})");
}

// A 401 reply shows "unauthorized" without its body. An empty 200 body is a decode error with its
// position. Other statuses show "http N: body".
TEST_F(RequestBuilders, AnswerErrorsComeBackAsHttpErrors) {
  struct Case {
    std::string answer, display;
  };
  for (const Case &c : {
           Case{R"({"status":401,"body":"no"})", "unauthorized"},
           Case{R"({"status":200,"body":""})",
                "decode: EOF while parsing a value at line 1 column 0"},
           Case{R"({"status":500,"body":"boom"})", "http 500: boom"},
       }) {
    auto api = client(c.answer);
    auto r = vt::self_service::change_password(api, "ut", "a", "b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.display);
  }
}

} // namespace
