// The browser sign-in and the enrolment command end to end: the dispatcher, the loopback
// listener, the test browser, the fake broker and service, and the in-memory credential store.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/device_key.hpp"
#include "keychain/keychain.hpp"
#include "loopback.hpp"
#include "records/enroll_ui_result.hpp"
#include "session/session_cache.hpp"
#include "session/session_pack.hpp"
#include "signin/loopback_listener.hpp"
#include "signin_fixture.hpp"

namespace vt {
namespace {

using testing::dispatch;
using testing::member;
using testing::SignInTest;

// The fixture seeds one user, id1, and has the fake broker sign that user in.
class EndToEnd : public SignInTest {
protected:
  void SetUp() override {
    SignInTest::SetUp();
    svc.seed(R"({"users":{"id1":{"profile_id":"prof-1"}},"broker":{"sign_in_as":"id1"}})");
  }

  // The start answer must begin with authorizeUrl. The finish is answered later, so the helper
  // waits for the answer, then joins the test browser, and folds a rejection into a "<rejected:
  // …>" string so that tests compare one value.
  std::string start_and_finish(const std::string& label) {
    auto start = dispatch(app, "oauth_start_cmd", R"({"origin":")" + svc.origin() + R"(/"})");
    EXPECT_EQ(start.resolved().rfind(R"({"authorizeUrl":")", 0), 0u) << start.rejected();
    auto finish = dispatch(app, "oauth_finish_cmd", R"({"label":")" + label + R"("})");
    EXPECT_TRUE(finish.handled);
    auto answer = wait(finish);
    EXPECT_TRUE(answer.has_value());
    browser.join();
    return answer && answer->kind == shell::Answer::Kind::Resolved
               ? answer->json_text
               : "<rejected: " + finish.rejected() + ">";
  }

  // Enrolment is answered within the dispatch, so the answer is read at once without waiting.
  std::string enroll(const std::string& args) {
    auto call = dispatch(app, "enroll_device_cmd", args);
    EXPECT_TRUE(call.handled);
    auto a = call.answer();
    return a && a->kind == shell::Answer::Kind::Resolved ? a->json_text : call.rejected();
  }
};

TEST_F(EndToEnd, SignInEnrolsTheDeviceAndStoresTheSession) {
  const std::string result = start_and_finish("Work laptop");
  auto ui = records::EnrollUiResult::deserialize(result);
  ASSERT_TRUE(ui.ok()) << result;
  EXPECT_EQ(ui->identity_id, "id1");
  EXPECT_EQ(ui->profile_id, "prof-1");
  EXPECT_FALSE(ui->device_token.empty());
  EXPECT_EQ(browser.broker_status(), 302);
  EXPECT_EQ(browser.page(), app::callback_page(true, app::kPageSignedIn));
  // A finished sign-in leaves no pending session and no stored listener port behind.
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());

  // The service holds the device with the public half of the stored key.
  auto key = app::stored_device_key();
  // The key lookup can fail or find nothing, and both must be ruled out before dereferencing.
  ASSERT_TRUE(key.ok() && key->has_value());
  const json::Value fake = fake_state();
  const json::Value& device = member(member(fake, "devices"), ui->device_id);
  EXPECT_EQ(member(device, "public_key_spki_b64").as_string(),
            crypto::encode_public_key_spki(**key));
  EXPECT_EQ(member(device, "device_token").as_string(), ui->device_token);
  EXPECT_EQ(member(device, "device_label").as_string(), "Work laptop");
  EXPECT_EQ(member(device, "platform").as_string(), "macos");
  EXPECT_EQ(member(device, "step_up").as_string(), "password_totp");
  EXPECT_EQ(member(device, "enclave_backed").as_bool(), false);

  // The credential store holds the new pack; its user token is the broker's access token.
  auto pack = active_pack();
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->origin, svc.origin());
  EXPECT_EQ(pack->device_token, ui->device_token);
  // 43 unpadded base64 characters are exactly 32 bytes, since 32 × 8 / 6 rounds up to 43.
  EXPECT_EQ(pack->device_key_b64->size(), 43u);
  ASSERT_TRUE(pack->user_token);
  EXPECT_EQ(member(member(fake, "user_tokens"), *pack->user_token).as_string(), "id1");
  // rfind with position 0 is a starts-with check: the metadata must open with the device id and
  // then the assurance key.
  EXPECT_EQ(pack->device_meta->rfind(
                R"({"device_id":")" + ui->device_id + R"(","enrollment_assurance":)", 0),
            0u);

  // One code exchange (the broker checks its redirect address and verifier).
  EXPECT_EQ(requests_to("/oauth/token").size(), 1u);

  // load_session reports it, and a fresh process start finds the same in the store.
  app::reset_session_cache_for_testing();
  auto status = json::parse(dispatch(app, "load_session", "{}").resolved());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(member(*status, "has_device_key"), json::Value(true));
  EXPECT_EQ(member(*status, "has_device_token"), json::Value(true));
  EXPECT_EQ(member(*status, "has_user_token"), json::Value(true));
  EXPECT_EQ(member(*status, "origin"), json::Value(svc.origin()));
  EXPECT_EQ(member(member(*status, "device"), "device_id"), json::Value(ui->device_id));
  // The device record given to the page leaves the device token out.
  EXPECT_EQ(member(*status, "device").find("device_token"), nullptr);

  auto again = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  // The finish consumed the sign-in state, so a second finish has nothing to complete.
  EXPECT_EQ(rejected_after_wait(again), "no OAuth session in progress; call oauth_start first");
}

TEST_F(EndToEnd, BrokerRefusalEndsTheSignInAndStoresNothing) {
  // The broker's error and its description both appear in the rejection, and no code exchange
  // follows.
  svc.seed(R"({"broker":{"error":"access_denied","error_description":"User said no"}})");
  EXPECT_EQ(start_and_finish("x"), "<rejected: oauth error: access_denied: User said no>");
  EXPECT_EQ(browser.page(), app::callback_page(false, app::kPageFailed));
  EXPECT_FALSE(has(keychain::ACTIVE_SESSION_SLOT));
  EXPECT_TRUE(requests_to("/oauth/token").empty());
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());
}

TEST_F(EndToEnd, RefusedTokenRequestAndSpacedAccessToken) {
  // The forced 400 on the token path is quoted in the error with its status and body, and nothing
  // is stored.
  svc.force(R"({"status":400,"json":{"error":"invalid_grant"},"path":"/oauth/token"})");
  EXPECT_EQ(start_and_finish("x"),
            R"(<rejected: token exchange failed: http 400: {"error":"invalid_grant"}>)");
  EXPECT_FALSE(has(keychain::ACTIVE_SESSION_SLOT));
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(stored_port());

  // An access token with white space around it is used and stored as received.
  svc.seed(R"({"broker":{"access_token":"  spaced-token  "}})");
  auto ui = records::EnrollUiResult::deserialize(start_and_finish("x"));
  ASSERT_TRUE(ui.ok());
  auto pack = active_pack();
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->user_token, "  spaced-token  ");
}

TEST_F(EndToEnd, CancelEndsAWaitingFinishThroughTheDispatcher) {
  // With the browser off, no callback ever arrives, so the finish stays waiting until the cancel.
  browser_enabled = false;
  ASSERT_EQ(dispatch(app, "oauth_start_cmd", R"({"origin":")" + svc.origin() + R"("})")
                .resolved()
                .rfind("{", 0),
            0u);
  const std::uint16_t port = *stored_port();
  auto finish = dispatch(app, "oauth_finish_cmd", R"({"label":"x"})");
  // Waiting until no pending sign-in is left ensures the finish has taken it before the cancel
  // runs.
  ASSERT_TRUE(testing::eventually([&] { return !has_pending(); }));
  EXPECT_EQ(dispatch(app, "oauth_cancel_cmd", "{}").resolved(), "null");
  EXPECT_EQ(rejected_after_wait(finish), "oauth error: access_denied");
  EXPECT_FALSE(stored_port());
  // The cancel also closes the loopback listener on the port it used.
  EXPECT_TRUE(testing::listener_closed(port));
  EXPECT_FALSE(has(keychain::ACTIVE_SESSION_SLOT));
}

// Adds a user token, ut1, that the fake maps to id1, so enrolment can skip the browser.
class EnrollCommand : public EndToEnd {
protected:
  void SetUp() override {
    EndToEnd::SetUp();
    svc.seed(R"({"user_tokens":{"ut1":"id1"}})");
  }
  // Values are spliced into the JSON text as they stand, so the \\t in a test reaches the command
  // as a JSON tab escape.
  std::string args(const std::string& origin, const std::string& token, const std::string& label,
                   const std::string& step_up = "totp") {
    return R"({"origin":")" + origin + R"(","userToken":")" + token + R"(","label":")" + label +
           R"(","stepUp":")" + step_up + R"("})";
  }
};

TEST_F(EnrollCommand, NormalisesOriginTrimsTokenAndIgnoresStepUp) {
  // The origin path and trailing slash are dropped, and " ut1 " plus a tab is trimmed to "ut1";
  // the empty label is kept, and the step-up value given is not used.
  const std::string result = enroll(args(svc.origin() + "/some/path/", " ut1 \\t", "", "anything"));
  auto ui = records::EnrollUiResult::deserialize(result);
  ASSERT_TRUE(ui.ok()) << result;
  const json::Value device = member(member(fake_state(), "devices"), ui->device_id);
  EXPECT_EQ(member(device, "device_label"), json::Value(""));
  EXPECT_EQ(member(device, "step_up"), json::Value("password_totp"));
  // Each header is a name and value pair, so index 1 is the value.
  for (const auto& r : requests_to("/v1/user/session")) {
    bool bearer = false;
    for (const auto& h : member(r, "headers").as_array())
      bearer = bearer || h.as_array()[1] == json::Value("Bearer ut1");
    EXPECT_TRUE(bearer);
  }
  auto pack = active_pack();
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->origin, svc.origin());
  EXPECT_EQ(pack->user_token, "ut1");

  // A second enrolment, as another user, replaces the whole session in the cache and in the
  // slot: nothing of the first one is left.
  svc.seed(R"({"users":{"id2":{"profile_id":"prof-2"}},"user_tokens":{"ut2":"id2"}})");
  const std::string second_text = enroll(args(svc.origin() + "/", "ut2", "b"));
  auto second = records::EnrollUiResult::deserialize(second_text);
  ASSERT_TRUE(second.ok()) << second_text;
  EXPECT_EQ(second->identity_id, "id2");
  auto replaced = active_pack();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->device_token, second->device_token);
  EXPECT_NE(replaced->device_key_b64, pack->device_key_b64);
  EXPECT_EQ(replaced->user_token, "ut2");
  EXPECT_EQ(replaced->origin, svc.origin());
  auto meta = records::EnrollUiResult::deserialize(replaced->device_meta.value_or(""));
  ASSERT_TRUE(meta.ok());
  // The stored metadata is the enrolment result without its device token, so clearing the token
  // makes the two equal.
  second->device_token.clear();
  EXPECT_EQ(*meta, *second);
  EXPECT_EQ(app::stored_device_token().value(), replaced->device_token);
  EXPECT_EQ(app::stored_user_token().value(), "ut2");
  EXPECT_EQ(app::stored_device_key().value().has_value(), true);
}

TEST_F(EnrollCommand, RefusalsLeaveTheStoredSessionAlone) {
  // A blank origin is refused before any request reaches the service.
  EXPECT_EQ(enroll(args("  ", "ut1", "x")), "invalid broker URL");
  EXPECT_EQ(svc.requests(), R"({"requests":[]})");
  auto call = dispatch(app, "enroll_device_cmd",
                       R"({"origin":")" + svc.origin() + R"(","userToken":"ut1","label":"x"})");
  // The missing stepUp fails argument decoding, before the command runs.
  EXPECT_EQ(call.rejected(), "invalid args `stepUp` for command `enroll_device_cmd`: command "
                             "enroll_device_cmd missing required key stepUp");

  // Both an empty token and one the fake does not know are refused as unauthorized.
  EXPECT_EQ(enroll(args(svc.origin(), "", "x")), "unauthorized");
  EXPECT_EQ(enroll(args(svc.origin(), "wrong", "x")), "unauthorized");

  // The forced enrol reply has every field but device_token, so decoding it fails.
  svc.force(
      R"({"path":"/v1/user/devices/enroll","json":{"device_id":"d","token_expires_at":"e",)"
      R"("profile_id":"p","identity_id":"i","enrollment_assurance":"a","host_instance":"h"}})");
  EXPECT_EQ(enroll(args(svc.origin(), "ut1", "x")).rfind("decode: missing field `device_token`", 0),
            0u);

  // An identity of blank space is refused after the session lookup and before any enrol request,
  // so nothing is stored.
  svc.seed(
      R"({"users":{"id1":{"session":{"identity_id":"  ","audience":"user","plane":"user"}}}})");
  svc.clear_requests();
  EXPECT_EQ(enroll(args(svc.origin(), "ut1", "x")), "decode: user session missing identity_id");
  EXPECT_TRUE(requests_to("/v1/user/devices/enroll").empty());
  EXPECT_FALSE(has(keychain::ACTIVE_SESSION_SLOT));
}

TEST_F(EnrollCommand, SignsTheTrimmedIdentityAndKeepsAnEmptyDeviceToken) {
  // The fake verifies the signature over its own id "id1".
  svc.seed(R"({"users":{"id1":{"session":{"identity_id":" id1\n","audience":"user"}}}})");
  svc.force(R"({"path":"/v1/user/devices/enroll","json":{"device_id":"d","device_token":"",)"
            R"("token_expires_at":"e","profile_id":"p","identity_id":"i",)"
            R"("enrollment_assurance":"a","host_instance":"h"}})");
  EXPECT_EQ(enroll(args(svc.origin(), "ut1", "x")),
            R"({"device_id":"d","token_expires_at":"e","profile_id":"p","identity_id":"i",)"
            R"("enrollment_assurance":"a","host_instance":"h"})");
  // An empty device token is kept in the pack, but the token lookup reports it as absent.
  EXPECT_EQ(active_pack()->device_token, "");
  EXPECT_EQ(app::stored_device_token().value(), std::nullopt);

  // Without the force the real check runs and accepts the trimmed id.
  auto ui = records::EnrollUiResult::deserialize(enroll(args(svc.origin(), "ut1", "x")));
  ASSERT_TRUE(ui.ok());
  EXPECT_EQ(ui->identity_id, "id1");
}

// In each case the service still enrols a device, but the cache cannot be used, so the enrolment
// stores nothing and the previous session survives.
TEST_F(EnrollCommand, ACacheThatCannotBeUsedStoresNothing) {
  app::SessionPack previous;
  previous.user_token = "old-ut";
  previous.origin = "http://127.0.0.1:1";
  const auto previous_text = app::encode_session_pack(previous);
  ASSERT_TRUE(previous_text.ok());
  struct Case {
    std::string name;
    std::function<void()> break_cache;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"store read fails",
       [&] { fail(keychain::ACTIVE_SESSION_SLOT, 5, keychain::MemoryCredentialManager::Op::Read); },
       "keychain get active-session-v1: "},
      {"cache lock poisoned",
       [&] {
         // The cache must exist before it can be poisoned.
         ASSERT_TRUE(app::ensure_session_cache().ok());
         app::init_session_cache().poison();
       },
       "keychain cache lock poisoned"},
  };
  for (const auto& c : cases) {
    // Each case starts over from the previous pack in the slot and a cache not yet loaded.
    put(keychain::ACTIVE_SESSION_SLOT, *previous_text);
    app::reset_session_cache_for_testing();
    const json::Value before = member(fake_state(), "devices");
    const std::size_t devices = before.is_object() ? before.as_object().size() : 0;
    c.break_cache();

    const std::string result = enroll(args(svc.origin(), "ut1", "x"));
    EXPECT_EQ(result.rfind(c.error_start, 0), 0u) << c.name << ": " << result;
    {
      // The cache is as it was: not loaded, or still the previous session.
      auto cached = app::init_session_cache().lock();
      EXPECT_TRUE(!cached->has_value() || (*cached)->user_token == "old-ut") << c.name;
      EXPECT_TRUE(!cached->has_value() || !(*cached)->device_token) << c.name;
    }
    // Failures are cleared first so that reading the slot back does not itself fail.
    store->clear_failures();
    EXPECT_EQ(stored(keychain::ACTIVE_SESSION_SLOT), *previous_text) << c.name;
    // The service enrolled the device all the same; its key is gone with the failure.
    EXPECT_EQ(member(fake_state(), "devices").as_object().size(), devices + 1) << c.name;
  }
  // Reset so that a poisoned cache does not carry into later tests.
  app::reset_session_cache_for_testing();
}

// When the slot write fails the error is returned and the slot stays empty, yet the cache already
// holds the new session, whose device token matches the one device the service enrolled.
TEST_F(EnrollCommand, AFailedSlotWriteStillUpdatesTheCache) {
  fail(keychain::ACTIVE_SESSION_SLOT, 5, keychain::MemoryCredentialManager::Op::Write);
  const std::string result = enroll(args(svc.origin(), "ut1", "x"));
  EXPECT_EQ(result.rfind("keychain set active-session-v1: ", 0), 0u) << result;
  EXPECT_FALSE(has(keychain::ACTIVE_SESSION_SLOT));
  auto token = app::stored_device_token();
  ASSERT_TRUE(token.ok() && token->has_value());
  const json::Value devices = member(fake_state(), "devices");
  ASSERT_EQ(devices.as_object().size(), 1u);
  EXPECT_EQ(member(devices.as_object().begin()->second, "device_token"), json::Value(**token));
}

} // namespace
} // namespace vt
