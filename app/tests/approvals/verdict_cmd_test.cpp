// The pending list and the verdict command through the dispatcher against the fake service,
// which checks every signature with the public key our own key gave it at enrolment.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "service_fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

using json::Value;

// Drives the pending list and the verdict command through the dispatcher against the fake service,
// checking the answer text, what went to standard error, the requests in order and the bodies the
// fake kept. seed_pending puts one pending request into the fake, verdict_args builds the
// command's arguments from fixed defaults with per-case changes, submit runs the command while
// capturing standard error, and paths lists the requests seen as "METHOD path". The tests show the
// command's order: it validates the decision, then the nonce, then reads the device key and token,
// posts the verdict, and only after an accepted approval tries the session grant and the
// remembered policy. Failures of those last two become notes in the status and lines on standard
// error, not failures of the command.
class VerdictTest : public testing::ServiceTest {
protected:
  // A pending request of the enrolled device.
  void seed_pending(const std::string &request_id = "req_1",
                    const std::string &device_id = kDeviceId) {
    // The pending entry is keyed by device id; the request id goes through the JSON writer so an
    // empty id still gives a valid document.
    svc.seed(std::string(R"({"pending":{")") + device_id + R"(":[{"request_id":)" +
             json::write_value(Value(request_id)) +
             R"(,"payload_hash":"ph","host_instance":"host","profile_id":"prf_1",)"
             R"("payload":{"nonce":"n-1","plugin":"github","tool":"create_issue"}}]}})");
  }

  // The arguments of submit_verdict_cmd; `changes` replaces or adds members (a null value
  // removes the member).
  std::string verdict_args(const json::Object &changes = {}) {
    // The nonce is padded with a space and a tab; the fake keeps "n-1", so the command trims it
    // before signing.
    json::Object a{{"origin", svc.origin()}, {"deviceId", kDeviceId}, {"requestId", "req_1"},
                   {"payloadHash", "ph"},    {"profileId", "prf_1"},  {"hostInstance", "host"},
                   {"nonce", " n-1\t"},      {"decision", "approve"}};
    for (const auto &[k, v] : changes) {
      // A null change deletes the key, otherwise it overwrites or adds it.
      if (v.is_null()) {
        a.erase(k);
      } else {
        a.insert_or_assign(k, v);
      }
    }
    return json::write_value(Value(a));
  }

  // Submits and returns the answer (the acknowledgement's JSON or the rejection text) with
  // what went to standard error.
  std::pair<std::string, std::string> submit(const json::Object &changes) {
    ::testing::internal::CaptureStderr();
    auto c = call("submit_verdict_cmd", verdict_args(changes));
    std::string err = ::testing::internal::GetCapturedStderr();
    auto a = c.answer();
    std::string out = !a                                         ? "<none>"
                      : a->kind == shell::Answer::Kind::Rejected ? "rejected: " + c.rejected()
                                                                 : c.resolved();
    return {out, err};
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto &r : seen())
      out.push_back(r.method + " " + r.path);
    return out;
  }

  // The acknowledgement the fake returns for req_1; the status carries any notes the command
  // appended after "accepted".
  static std::string ack(const std::string &status, const char *decision = "approved") {
    return R"({"request_id":"req_1","status":")" + status + R"(","decision":")" + decision + "\"}";
  }
};

TEST_F(VerdictTest, ApprovalArmsQuietPeriodAndRemembersThePolicy) {
  // Enrolled the way the app does it: a new key whose public half the fake keeps.
  seed_user();
  // Enrolment goes through the app's own command, so the fake holds the public half of the key the
  // verdict will be signed with.
  auto enrolled = call("enroll_device_cmd", "{" + origin_member() + R"(,"userToken":")" +
                                                kUserToken +
                                                R"(","label":"Desk","stepUp":"password_totp"})");
  auto device = json::parse(enrolled.resolved());
  ASSERT_TRUE(device.ok()) << enrolled.resolved();
  const std::string device_id = device->find("device_id")->as_string();
  const std::string device_token = device->find("device_token")->as_string();
  seed_pending("req_1", device_id);
  // Cleared so that seen() starts at the list call and index 0 is its request.
  svc.clear_requests();

  auto list = call("list_pending", "{" + origin_member() + "}");
  auto listed = json::parse(list.resolved());
  ASSERT_TRUE(listed.ok()) << list.resolved();
  const Value &item = listed->find("items")->as_array().at(0);
  EXPECT_EQ(item.find("request_id")->as_string(), "req_1");
  EXPECT_EQ(item.find("payload")->find("nonce")->as_string(), "n-1");
  // The pending list authenticates with the device token that enrolment returned.
  ASSERT_EQ(seen().at(0).authorization, "Bearer " + device_token);
  svc.clear_requests();

  // The plugin and tool are padded with whitespace; the grant's tools and the remember body show
  // them trimmed.
  auto [out, err] = submit({{"deviceId", device_id},
                            {"quietMinutes", 15},
                            {"remember", true},
                            {"plugin", " github "},
                            {"tool", "create_issue\n"},
                            {"hostInstance", "Cafe\xcc\x81"}});
  // Both notes follow "accepted" in parentheses, joined by a separator.
  EXPECT_EQ(out, ack("accepted (quiet 15m armed \xc2\xb7 remembered durable policy)"));
  EXPECT_EQ(err, "");
  // Verdict first, then the grant, then the remembered policy; the last is sent only because
  // remember is true.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v1/app/verdicts", "POST /v1/app/grants",
                                               "POST /v1/user/policies/remember"}));

  // The fake accepted both signatures and kept the bodies.
  const Value verdicts = fake_state("verdicts");
  ASSERT_EQ(verdicts.as_array().size(), 1u);
  const Value &v = verdicts.as_array()[0];
  EXPECT_EQ(v.find("nonce")->as_string(), "n-1");
  EXPECT_EQ(v.find("verdict_id")->as_string(), "vrd_req_1");
  EXPECT_EQ(v.find("decision")->as_string(), "approved");
  EXPECT_EQ(v.find("host_instance")->as_string(), "Cafe\xcc\x81"); // sent as it came
  // An approval carries no reason member.
  EXPECT_EQ(v.find("reason"), nullptr);
  const Value grants = fake_state("grants");
  ASSERT_EQ(grants.as_array().size(), 1u);
  const Value &g = grants.as_array()[0];
  EXPECT_EQ(*g.find("tools"), Value(json::Array{"github:create_issue"}));
  EXPECT_EQ(*g.find("scope"), Value(json::Object{{"plugin", "github"}, {"target_prefix", "*"}}));
  const std::string grant_prefix = "grt_" + device_id + "_";
  // The grant id must begin with "grt_" and the device id.
  ASSERT_EQ(g.find("grant_id")->as_string().rfind(grant_prefix, 0), 0u);
  // With 15 quiet minutes the expiry is the creation seconds plus 900, and the grant id ends in
  // those creation seconds.
  EXPECT_EQ(g.find("expires_at")->as_unsigned() - 900,
            std::stoull(g.find("grant_id")->as_string().substr(grant_prefix.size())));
  // The tool is sent as the action, the nonce of the pending request as source_nonce, with a fixed
  // label.
  EXPECT_EQ(seen().at(2).body, R"({"action":"create_issue","label":"Remembered from Desktop",)"
                               R"("plugin":"github","source_nonce":"n-1"})");
  // The remembered policy goes under the user token, not the device token used for the verdict.
  EXPECT_EQ(seen().at(2).authorization, std::string("Bearer ") + kUserToken);
}

// No device is enrolled here, so each case stops at the first check it fails and no request is
// sent.
TEST_F(VerdictTest, DecisionThenNonceThenKeyThenToken) {
  struct Case {
    json::Object changes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{"decision", "Approve"}, {"nonce", " "}}, "rejected: unknown decision: Approve"},
      {{{"decision", "APPROVED"}}, "rejected: unknown decision: APPROVED"},
      {{{"decision", " approve"}}, "rejected: unknown decision:  approve"},
      {{{"decision", "reject"}}, "rejected: unknown decision: reject"},
      {{{"nonce", " \t "}}, "rejected: nonce required (from pending payload.nonce)"},
      {{{"decision", "deny"}}, "rejected: no device key in keychain; re-enroll"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(submit(c.changes).first, c.out) << json::write_value(Value(c.changes));
  // list_pending has no key to read and fails on the device token first.
  EXPECT_EQ(call("list_pending", "{" + origin_member() + "}").rejected(),
            "no device token in keychain; enroll first");

  app::SessionPack pack;
  // A session pack whose key is not valid base64: the error names the byte at offset 4.
  pack.device_key_b64 = "AAAA=";
  store_session(pack);
  reset_cache();
  EXPECT_EQ(submit({}).first, "rejected: keychain key b64: Invalid symbol 61, offset 4.");
  // With a valid key but no token, the failure moves on to the token.
  pack.device_key_b64 = crypto::encode_device_key(crypto::generate_device_key());
  store_session(pack);
  reset_cache();
  EXPECT_EQ(submit({}).first, "rejected: no device token in keychain; re-enroll");
  // Every case failed before any request reached the fake.
  EXPECT_TRUE(seen().empty());
}

// A denial or an approval with nothing to arm or remember stops after the verdict request.
TEST_F(VerdictTest, DenialAndPlainApprovalSendOnlyTheVerdict) {
  enroll();
  struct Case {
    json::Object changes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{"decision", "deny"},
        {"remember", true},
        {"quietMinutes", 15},
        {"plugin", "p"},
        {"tool", "t"}},
       ack("accepted", "denied")},
      {{{"decision", "denied"}}, ack("accepted", "denied")},
      {{{"decision", "approved"}, {"quietMinutes", 0}, {"remember", false}}, ack("accepted")},
      {{{"plugin", "p"}, {"tool", "t"}}, ack("accepted")},
  };
  for (const Case &c : cases) {
    // Each case needs its own pending request and a cleared request list, since paths() must show
    // only this case's calls.
    seed_pending();
    svc.clear_requests();
    EXPECT_EQ(submit(c.changes).first, c.out);
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /v1/app/verdicts"});
  }
}

TEST_F(VerdictTest, FailedGrantAndPolicyBecomeNotes) {
  // Enrolled with the device not activated, so the fake refuses grants.
  enroll(R"(,"activated":false)");
  struct Case {
    json::Object changes;
    const char *force; // queued before the submit, or nullptr
    std::string status;
    std::string err;
  };
  const std::string grant_line = "session grant arm failed (verdict still accepted): ";
  const std::string remember_line = "remember policy failed (verdict still accepted): ";
  const std::vector<Case> cases = {
      {{{"quietMinutes", 15}, {"tool", "t"}},
       nullptr,
       "accepted (grant: plugin/tool required for session grant)",
       grant_line + "plugin/tool required for session grant\n"},
      {{{"quietMinutes", 15}, {"plugin", "p"}, {"tool", "t"}},
       nullptr,
       "accepted (session grant blocked: device_not_activated (H5). Single Approves still work; "
       "retry quiet after ~5 min activation)",
       grant_line + R"(http 403: {"error":"device_not_activated"})" + "\n"},
      {{{"quietMinutes", 15}, {"plugin", "p"}, {"tool", "t"}},
       R"({"status":403,"body":"DEVICE_NOT_ACTIVATED","path":"/v1/app/grants"})",
       "accepted (grant: http 403: DEVICE_NOT_ACTIVATED)",
       grant_line + "http 403: DEVICE_NOT_ACTIVATED\n"},
      {{{"quietMinutes", 15}, {"plugin", "p"}, {"tool", "t"}},
       R"({"status":204,"body":"","path":"/v1/app/grants"})",
       "accepted (grant: decode: EOF while parsing a value at line 1 column 0)",
       grant_line + "decode: EOF while parsing a value at line 1 column 0\n"},
      {{{"quietMinutes", 1}, {"remember", true}},
       nullptr,
       "accepted (grant: plugin/tool required for session grant \xc2\xb7 remember: "
       "plugin/action required to remember)",
       grant_line + "plugin/tool required for session grant\n" + remember_line +
           "plugin/action required to remember\n"},
      {{{"remember", true}, {"plugin", "p"}, {"tool", "t"}},
       R"({"status":401,"body":"","path":"/v1/user/policies/remember"})",
       "accepted (remember: unauthorized)",
       remember_line + "unauthorized\n"},
  };
  for (const Case &c : cases) {
    seed_pending();
    // A forced answer is queued on the fake before the submit that should meet it.
    if (c.force != nullptr)
      svc.force(c.force);
    auto [out, err] = submit(c.changes);
    EXPECT_EQ(out, ack(c.status)) << c.status;
    EXPECT_EQ(err, c.err);
  }
  // No case stored a grant in the fake.
  EXPECT_TRUE(fake_state("grants").as_array().empty());
}

TEST_F(VerdictTest, ServiceAnswersShapeTheResult) {
  enroll();
  // An empty status with one note.
  seed_pending();
  // With an empty status from the fake the note is still appended, so the status begins with a
  // space.
  svc.force(R"({"status":200,"json":{"request_id":"req_1","status":"","decision":"approved"},)"
            R"("path":"/v1/app/verdicts"})");
  EXPECT_EQ(submit({{"quietMinutes", 15}, {"plugin", "p"}, {"tool", "t"}}).first,
            ack(" (quiet 15m armed)"));

  // A refused verdict fails the command and nothing else is tried.
  svc.clear_requests();
  // A refused verdict fails the whole command, so the grant and the remembered policy are never
  // sent.
  svc.force(R"({"status":401,"body":"","path":"/v1/app/verdicts"})");
  EXPECT_EQ(
      submit({{"quietMinutes", 15}, {"remember", true}, {"plugin", "p"}, {"tool", "t"}}).first,
      "rejected: unauthorized");
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /v1/app/verdicts"});

  // Empty ids are signed and sent as they are.
  seed_pending("");
  EXPECT_EQ(
      submit({{"requestId", ""}, {"payloadHash", ""}, {"profileId", ""}, {"hostInstance", ""}})
          .first,
      R"({"request_id":"","status":"accepted","decision":"approved"})");
  const Value verdicts = fake_state("verdicts");
  const Value &v = verdicts.as_array().back();
  EXPECT_EQ(v.find("verdict_id")->as_string(), "vrd_");
  EXPECT_EQ(v.find("payload_hash")->as_string(), "");

  // A user session without a user token cannot remember.
  app::SessionPack pack = *app::decode_session_pack(*stored(keychain::ACTIVE_SESSION_SLOT));
  pack.user_token.reset();
  store_session(pack);
  reset_cache();
  seed_pending();
  // The verdict still succeeds; only the remember step turns into a note.
  EXPECT_EQ(submit({{"remember", true}, {"plugin", "p"}, {"tool", "t"}}).first,
            ack("accepted (remember: no user token; re-sign-in to remember policies)"));
}

TEST_F(VerdictTest, TheFakeRefusesASignatureOfAnotherKey) {
  enroll();
  seed_pending();
  // Replacing the fake's device record with another key's public half makes the enrolled key's
  // signature fail, which the command reports as a rejection.
  svc.seed(std::string(R"({"devices":{")") + kDeviceId + R"(":{"device_token":")" + kDeviceToken +
           R"(","identity_id":")" + kIdentity + R"(","public_key_spki_b64":")" +
           crypto::encode_public_key_spki(crypto::generate_device_key()) + R"("}}})");
  EXPECT_EQ(submit({}).first, R"(rejected: http 403: {"error":"bad_signature"})");
}

} // namespace
} // namespace vt
