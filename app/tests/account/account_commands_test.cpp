// The sixteen account commands through the dispatcher against the fake service: the request
// each one sends, the origin and token fallbacks, the credentials checks and the answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

using json::Value;

// Fifteen commands that fall back to the stored origin and token; user_session is left out because
// it sends its arguments as passed.
const std::vector<std::string> kFallbackCommands = {"user_me",
                                                    "user_patch_me",
                                                    "user_change_password",
                                                    "user_enroll_totp",
                                                    "user_reset_totp",
                                                    "user_clear_passkey",
                                                    "user_devices",
                                                    "user_revoke_device",
                                                    "user_device_smoke_test",
                                                    "user_posture",
                                                    "user_activity",
                                                    "user_plugins",
                                                    "user_put_plugin_credentials",
                                                    "user_policies",
                                                    "user_revoke_policy"};

// Each test starts enrolled, with the fake holding one account, the device "a/b c" and the policy
// "pol 1", and with an empty request log.
class AccountCommands : public testing::ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    enroll();
    // The password keeps its spaces, and the device and policy ids hold a slash or a space, so the
    // tests can show passwords sent untrimmed and ids escaped in the path.
    svc.seed(std::string(R"({"accounts":{")") + kIdentity +
             R"(":{"password":" old pw ","posture":{"score":7},"activity":[{"e":1}],)"
             R"("plugins":[{"id":"gh/x"}]}},"devices":{"a/b c":{"device_token":"t2",)"
             R"("identity_id":")" +
             kIdentity + R"("}},"policies":{")" + kIdentity +
             R"(":[{"policy_id":"pol 1","plugin":"p","action":"a"}]}})");
    // Clearing after enroll and seed leaves only the test's own requests in seen().
    svc.clear_requests();
  }

  // The arguments with the fake's origin and the padded user token first.
  std::string with_plane(const std::string &more = "") const {
    // The padded token is sent trimmed: the expected header is "Bearer ut-1".
    return "{" + origin_member() + R"(,"userToken":"  ut-1 ")" + (more.empty() ? "" : ",") + more +
           "}";
  }
};

// Arguments that pass every check of the command's own.
std::string own_args(const std::string &command) {
  // The arguments match the seeded data; the credentials list b before a, and the sent body shows
  // them as a, b.
  if (command == "user_change_password")
    return R"("currentPassword":" old pw ","newPassword":" new pw ")";
  if (command == "user_revoke_device" || command == "user_device_smoke_test")
    return R"("deviceId":"a/b c")";
  if (command == "user_put_plugin_credentials")
    return R"("pluginId":"gh/x","credentialsJson":"{\"b\":1,\"a\":\"2\"}","merge":true)";
  if (command == "user_revoke_policy")
    return R"("policyId":"pol 1")";
  // The other commands need no arguments of their own; the empty result makes callers omit the
  // joining comma.
  return "";
}

TEST_F(AccountCommands, EachCommandSendsItsOneRequest) {
  struct Case {
    std::string command, more, method, path, body, answer;
  };
  // In the patch cases a null timezone is dropped while an empty displayName is sent as
  // display_name "", no fields send "{}", and "a/b c" becomes a%2Fb%20c in the path.
  const std::vector<Case> cases = {
      {"user_me", "", "GET", "/v1/user/me", "", ""},
      {"user_patch_me", R"("locale":"fr")", "PATCH", "/v1/user/me", R"({"locale":"fr"})", ""},
      {"user_patch_me", R"("displayName":"","timezone":null)", "PATCH", "/v1/user/me",
       R"({"display_name":""})", ""},
      {"user_patch_me", "", "PATCH", "/v1/user/me", "{}", ""},
      {"user_change_password", own_args("user_change_password"), "POST", "/v1/user/me/password",
       R"({"current_password":" old pw ","new_password":" new pw "})", R"({"changed":true})"},
      {"user_enroll_totp", "", "POST", "/v1/user/me/totp/enroll", "{}", ""},
      {"user_reset_totp", "", "POST", "/v1/user/me/totp/reset", "{}", R"({"totp":"reset"})"},
      {"user_clear_passkey", "", "POST", "/v1/user/me/passkey/clear", "{}",
       R"({"passkey":"cleared"})"},
      {"user_devices", "", "GET", "/v1/user/devices", "", ""},
      {"user_device_smoke_test", own_args("user_device_smoke_test"), "POST",
       "/v1/user/devices/a%2Fb%20c/smoke-test", "{}", R"({"device_id":"a/b c","ok":true})"},
      {"user_revoke_device", own_args("user_revoke_device"), "DELETE", "/v1/user/devices/a%2Fb%20c",
       "", R"({"revoked":"a/b c"})"},
      {"user_posture", "", "GET", "/v1/user/posture", "", R"({"score":7})"},
      {"user_activity", "", "GET", "/v1/user/activity", "", R"({"events":[{"e":1}]})"},
      {"user_plugins", "", "GET", "/v1/user/plugins", "", ""},
      {"user_put_plugin_credentials", own_args("user_put_plugin_credentials"), "PUT",
       "/v1/user/plugins/gh%2Fx/credentials", R"({"credentials":{"a":"2","b":1},"merge":true})",
       R"({"keys":["a","b"],"plugin_id":"gh/x"})"},
      {"user_policies", "", "GET", "/v1/user/policies", "", ""},
      {"user_revoke_policy", own_args("user_revoke_policy"), "DELETE", "/v1/user/policies/pol%201",
       "", R"({"revoked":"pol 1"})"},
  };
  // Clearing per case lets the log hold exactly the one request that command made.
  for (const Case &c : cases) {
    svc.clear_requests();
    auto got = call(c.command, with_plane(c.more));
    ASSERT_NE(got.resolved(), "<rejected>") << c.command << ": " << got.rejected();
    // An empty answer means the answer is not checked.
    if (!c.answer.empty()) {
      EXPECT_EQ(got.resolved(), c.answer) << c.command;
    }
    const auto log = seen();
    ASSERT_EQ(log.size(), 1u) << c.command;
    EXPECT_EQ(log[0].method + " " + log[0].path, c.method + " " + c.path) << c.command;
    EXPECT_EQ(log[0].body, c.body) << c.command;
    EXPECT_EQ(log[0].authorization, std::string("Bearer ut-1")) << c.command;
    // A Content-Type is expected exactly when a body is: GET and DELETE carry none, while the
    // POSTs with "{}" carry one.
    EXPECT_EQ(log[0].content_type.has_value(), !c.body.empty()) << c.command;
  }
  // The profile change reached the fake and came back as the profile.
  auto me = json::parse(call("user_me", with_plane()).resolved());
  // The fake keeps the patched values: locale "fr" from the first patch and display_name "" from
  // the second, which the empty patch left alone.
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(*me->find("locale"), Value("fr"));
  EXPECT_EQ(*me->find("display_name"), Value(""));
}

TEST_F(AccountCommands, OriginThenTokenFallBackToTheStoredSession) {
  // Blank arguments use the stored origin and token.
  ASSERT_NE(call("user_devices", R"({"origin":"  ","userToken":""})").resolved(), "<rejected>");
  EXPECT_EQ(seen().back().authorization, std::string("Bearer ") + kUserToken);

  // Nothing stored: the origin is reported before the token, and nothing is sent.
  store_session(app::SessionPack{});
  reset_cache();
  svc.clear_requests();
  for (const std::string &command : kFallbackCommands) {
    const std::string own = own_args(command);
    // With both missing the origin error wins; the second call supplies the origin, so the token
    // error shows.
    EXPECT_EQ(call(command, "{" + own + "}").rejected(), "no host origin; enroll first") << command;
    EXPECT_EQ(
        call(command, "{" + origin_member() + (own.empty() ? "" : ",") + own + "}").rejected(),
        "no user-plane token; sign in again")
        << command;
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(AccountCommands, UserSessionUsesItsArgumentsAsPassed) {
  EXPECT_EQ(call("user_session", "{" + origin_member() + R"(,"userToken":"ut-1"})").resolved(),
            R"({"identity_id":"idn_1","audience":"user","plane":"user"})");
  // A blank token is sent as it is, never replaced by the stored one.
  EXPECT_EQ(call("user_session", "{" + origin_member() + R"(,"userToken":""})").rejected(),
            "unauthorized");
  // The empty token yields a header with only the scheme and its space.
  EXPECT_EQ(seen().back().authorization, std::string("Bearer "));
  const std::string no_origin =
      call("user_session", R"({"origin":"","userToken":"ut-1"})").rejected();
  // An empty origin is not checked up front: the call fails in the transport, and rfind at 0 tests
  // for that message prefix.
  EXPECT_EQ(no_origin.rfind("http transport: ", 0), 0u) << no_origin;
  // Two requests reached the fake, from the successful call and the blank-token one; the
  // empty-origin call made none.
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(AccountCommands, CredentialsMustBeANonEmptyObject) {
  struct Case {
    const char *json, *error;
  };
  // " {} " parses, since surrounding spaces are allowed, but is empty; column 9 is the x after
  // "{"a":1} ".
  const std::vector<Case> cases = {Case{"[]", "credentials must be a JSON object"},
                                   Case{" {} ", "no credentials to save"},
                                   Case{"", "EOF while parsing a value at line 1 column 0"},
                                   Case{"{\"a\":1} x", "trailing characters at line 1 column 9"},
                                   Case{"\"k\"", "credentials must be a JSON object"}};
  auto more = [](const Case &c) {
    // write_value of a string value turns each case into a JSON string literal, as credentialsJson
    // carries the credentials as text.
    return R"("pluginId":"gh/x","merge":false,"credentialsJson":)" +
           json::write_value(Value(c.json));
  };
  for (const Case &c : cases)
    EXPECT_EQ(call("user_put_plugin_credentials", with_plane(more(c))).rejected(), c.error)
        << c.json;
  // Without an origin anywhere, that comes first.
  store_session(app::SessionPack{});
  reset_cache();
  for (const Case &c : cases)
    EXPECT_EQ(call("user_put_plugin_credentials", "{" + more(c) + "}").rejected(),
              "no host origin; enroll first");
  EXPECT_TRUE(seen().empty());
}

TEST_F(AccountCommands, AnswersAreDecodedOrTheirErrorText) {
  struct Case {
    std::string command, force, out;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {"user_devices", R"({"status":200,"body":"null"})", "null", false},
      {"user_revoke_policy", R"({"status":204,"body":""})",
       "decode: EOF while parsing a value at line 1 column 0", true},
      {"user_me", R"({"status":200,"json":{"primary_email":"x"}})",
       "decode: missing field `identity_id` at line 1 column 21", true},
      {"user_posture", R"({"status":410,"body":"{\"error\":\"login_enrollment_required\"}"})",
       "login enrollment required (QR pairing removed)", true},
      {"user_plugins", R"({"status":503,"body":"down"})", "http 503: down", true},
  };
  for (const Case &c : cases) {
    svc.force(c.force);
    auto got = call(c.command, with_plane(own_args(c.command)));
    EXPECT_EQ(c.rejected ? got.rejected() : got.resolved(), c.out) << c.command;
  }
  // The seeded password is " old pw " with its spaces, so "old pw" is refused by the fake with a
  // 403.
  EXPECT_EQ(
      call("user_change_password", with_plane(R"("currentPassword":"old pw","newPassword":"x")"))
          .rejected(),
      R"(http 403: {"error":"wrong_password"})");
}

} // namespace
} // namespace vt
