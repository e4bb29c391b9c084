// Every command through the dispatcher with the argument keys the front end sends: each row
// reads exactly its keys, in order and of their kinds, and a call carrying all of them gets
// past argument reading to the body, which shows it got the values where it can.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "approval_toast/toast_state.hpp"
#include "approvals/local_confirm.hpp"
#include "headless_events.hpp"
#include "keychain/keychain.hpp"
#include "service_fixture.hpp"
#include "session/session_pack.hpp"
#include "signin/signin_commands.hpp"
#include "tray/tray_values.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

using json::Value;

// The kinds an argument is read as: each picks the wrong-kind value and the reader's reason in
// wrong_value, and the three Opt kinds are the ones a call may leave out.
enum class Kind { Text, OptText, Bool, OptBool, U32, OptU32, List, Payload };

// Only the Opt kinds count as optional, so List and Payload arguments such as "items" and
// "payload" are expected to fail with "missing required key" when left out.
bool optional(Kind k) { return k == Kind::OptText || k == Kind::OptBool || k == Kind::OptU32; }

// One keyed argument: the member name the front end sends and the kind the dispatcher must read it
// as.
struct Arg {
  std::string key;
  Kind kind;
};

// A command as the dispatcher names it, with its keyed arguments; a row with no arguments is still
// called with the extra member to check it reaches its body.
struct Row {
  std::string command;
  std::vector<Arg> args; // the keyed arguments, in reading order
};

// Short names for the two commonest kinds keep the table rows compact; the other kinds are spelled
// out in full.
constexpr Kind T = Kind::Text;
constexpr Kind OT = Kind::OptText;

// The front end's command table: the keys each command is called with, in order. Application
// and state arguments read no key and are left out.
const std::vector<Row> kRows = {
    {"load_session", {}},
    {"clear_session", {}},
    {"identity_snapshot_cmd", {{"identityId", T}}},
    {"identity_activate_cmd", {{"identityId", T}}},
    {"identity_delete_cmd", {{"identityId", T}}},
    {"oauth_start_cmd", {{"origin", T}}},
    {"oauth_finish_cmd", {{"label", T}}},
    {"oauth_cancel_cmd", {}},
    {"enroll_device_cmd", {{"origin", T}, {"userToken", T}, {"label", T}, {"stepUp", T}}},
    {"list_pending", {{"origin", T}}},
    {"submit_verdict_cmd",
     {{"origin", T},
      {"deviceId", T},
      {"requestId", T},
      {"payloadHash", T},
      {"profileId", T},
      {"hostInstance", T},
      {"nonce", T},
      {"decision", T},
      {"remember", Kind::OptBool},
      {"quietMinutes", Kind::OptU32},
      {"plugin", OT},
      {"tool", OT}}},
    {"local_biometric_confirm", {{"reason", T}}},
    {"user_me", {{"origin", OT}, {"userToken", OT}}},
    {"user_session", {{"origin", T}, {"userToken", T}}},
    {"user_patch_me",
     {{"origin", OT},
      {"userToken", OT},
      {"displayName", OT},
      {"primaryEmail", OT},
      {"locale", OT},
      {"timezone", OT}}},
    {"user_change_password",
     {{"origin", OT}, {"userToken", OT}, {"currentPassword", T}, {"newPassword", T}}},
    {"user_enroll_totp", {{"origin", OT}, {"userToken", OT}}},
    {"user_reset_totp", {{"origin", OT}, {"userToken", OT}}},
    {"user_clear_passkey", {{"origin", OT}, {"userToken", OT}}},
    {"user_devices", {{"origin", OT}, {"userToken", OT}}},
    {"user_revoke_device", {{"origin", OT}, {"userToken", OT}, {"deviceId", T}}},
    {"user_device_smoke_test", {{"origin", OT}, {"userToken", OT}, {"deviceId", T}}},
    {"user_posture", {{"origin", OT}, {"userToken", OT}}},
    {"user_activity", {{"origin", OT}, {"userToken", OT}}},
    {"user_plugins", {{"origin", OT}, {"userToken", OT}}},
    {"user_put_plugin_credentials",
     {{"origin", OT},
      {"userToken", OT},
      {"pluginId", T},
      {"credentialsJson", T},
      {"merge", Kind::Bool}}},
    {"user_policies", {{"origin", OT}, {"userToken", OT}}},
    {"user_revoke_policy", {{"origin", OT}, {"userToken", OT}, {"policyId", T}}},
    {"connect_recipe_cmd", {{"origin", OT}, {"userToken", OT}}},
    {"connect_apply_cmd", {{"origin", OT}, {"userToken", OT}}},
    {"tray_set_origin", {{"origin", T}}},
    {"tray_set_pending_items", {{"items", Kind::List}}},
    {"tray_set_pending_count", {{"count", Kind::U32}}},
    {"tray_set_quiet_after_approve", {{"minutes", Kind::U32}}},
    {"approval_toast_show", {{"payload", Kind::Payload}}},
    {"approval_toast_hide", {}},
    {"approval_toast_get", {}},
    {"approval_toast_done", {{"requestId", T}, {"decision", T}}},
    {"approval_toast_open_inbox", {{"requestId", T}}},
};

// A value of the wrong kind, and the reason the reader gives for it.
std::pair<Value, std::string> wrong_value(Kind k) {
  // Optional and required kinds share a wrong value, since a present member of the wrong kind is
  // refused either way; the reason texts must match the reader's exactly, because argument_error
  // compares whole strings.
  switch (k) {
  case Kind::Text:
  case Kind::OptText:
    return {Value(std::uint64_t{7}), "invalid type: integer `7`, expected a string"};
  case Kind::Bool:
  case Kind::OptBool:
    return {Value("x"), "invalid type: string \"x\", expected a boolean"};
  case Kind::U32:
  case Kind::OptU32:
    return {Value("x"), "invalid type: string \"x\", expected u32"};
  case Kind::List:
    return {Value("x"), "invalid type: string \"x\", expected a sequence"};
  case Kind::Payload:
    return {Value(std::uint64_t{7}),
            "invalid type: integer `7`, expected struct ApprovalToastPayload"};
  }
  // Every enumerator returns above, so this only satisfies the compiler.
  return {};
}

// Builds the full rejection text, e.g. key "origin", command "list_pending" and a Text reason give
// "invalid args `origin` for command `list_pending`: invalid type: integer `7`, expected a
// string".
std::string argument_error(const std::string& key, const std::string& command,
                           const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// All rows run inside one test, so per-row state is rebuilt by fresh() rather than by the
// framework's SetUp.
class CommandRows : public testing::ServiceTest {
protected:
  // The user token seeded into the fake service against kIdentity, so calls carrying it are
  // answered as that identity; it also appears in requests, which lets "userToken" be checked
  // among the sent keys.
  static constexpr const char* kArgToken = "ut-rows";

  // What a row's body shows of its values once the call with every key has been answered.
  struct Outcome {
    // Run just before the call with every key, to store state the body needs; after inspects the
    // answer and the application once that call is answered.
    std::function<void()> before;
    std::function<void(const testing::DispatchedCall&)> after;
    // Keys whose text values must turn up in the requests the fake service received.
    std::vector<std::string> sent;
  };

  // A fresh store, session cache, fake service state and application for one row.
  void fresh() {
    // The store is reset by calling the base SetUp directly, as the loop stays inside one test;
    // both states are registered because commands take them as state arguments.
    MemoryStoreTest::SetUp();
    svc.reset();
    app = shell::headless::HeadlessApp::create();
    app->managed_states().emplace<app::AppState>();
    app->managed_states().emplace<toast::ApprovalToastState>();
    enroll();
    // One pending request for kDeviceId whose fields equal the "rows-" texts value_of sends, so
    // submit_verdict_cmd and list_pending find a matching item.
    svc.seed(std::string(R"({"user_tokens":{")") + kArgToken + R"(":")" + kIdentity +
             R"("},"pending":{")" + kDeviceId +
             R"(":[{"request_id":"rows-requestId","payload_hash":"rows-payloadHash",)"
             R"("host_instance":"rows-hostInstance","profile_id":"rows-profileId",)"
             R"("payload":{"nonce":"rows-nonce","plugin":"rows-plugin","tool":"rows-tool"}}]}})");
    // Dropped after enrolling and seeding so that sent_to_service holds only the requests of this
    // row's calls.
    svc.clear_requests();
    // The tray values are process-wide, so they are zeroed to keep one row's value from satisfying
    // another row's check.
    tray::TRAY_PENDING_COUNT.store(0);
    tray::TRAY_QUIET_AFTER_APPROVE_MINUTES.store(0);
  }

  // The value sent under a key: distinct texts the bodies can be seen to pass on.
  Value value_of(const std::string& command, const Arg& a) {
    // Keys needing a particular value come first: most origins point at the fake service so
    // requests reach it, while tray_set_origin gets a distinct text its check looks for;
    // submit_verdict_cmd gets the seeded device and "approve".
    const std::string& k = a.key;
    if (k == "origin")
      return Value(command == "tray_set_origin" ? "rows-tray-origin" : svc.origin());
    if (k == "userToken")
      return Value(kArgToken);
    if (k == "deviceId")
      return Value(command == "submit_verdict_cmd" ? kDeviceId : "rows-deviceId");
    if (k == "decision")
      return Value(command == "submit_verdict_cmd" ? "approve" : "rows-decision");
    if (k == "stepUp")
      return Value("password_totp");
    if (k == "currentPassword")
      return Value(" old pw ");
    // Must be JSON object text; the check for user_put_plugin_credentials expects it forwarded as
    // a nested object.
    if (k == "credentialsJson")
      return Value(R"({"rows-credentialsJson":1})");
    if (k == "items")
      return json::parse(R"([{"request_id":"rows-items"}])").value();
    if (k == "payload")
      return json::parse(R"({"item":null,"extraCount":1,"origin":"rows-payload","deviceId":"d",)"
                         R"("profileId":"p","hostInstance":"h","approvalMethod":"simple",)"
                         R"("quietMinutes":2})")
          .value();
    // Any other key gets a value from its kind: text becomes "rows-" plus the key, e.g. "label"
    // gives "rows-label"; the two numbers differ so each tray check can tell which value it was
    // given.
    switch (a.kind) {
    case Kind::Text:
    case Kind::OptText:
      return Value("rows-" + k);
    case Kind::Bool:
    case Kind::OptBool:
      return Value(true);
    case Kind::U32:
    case Kind::OptU32:
      return Value(std::uint64_t{k == "count" ? 4242u : 17u});
    // Reached only for List or Payload keys other than "items" and "payload", which the table does
    // not have.
    default:
      return Value();
    }
  }

  // Calls the command with the members given and waits for its answer (oauth_finish_cmd is
  // answered by its task).
  testing::DispatchedCall call_with(const std::string& command, json::Object members) {
    // The members are sent as JSON object text; handled must be true for every row, and the wait's
    // result is ignored because a call left unanswered reports "<no answer>" in argument_failure.
    auto c = testing::dispatch(app, command, json::write_value(Value(std::move(members))));
    EXPECT_TRUE(c.handled) << command;
    (void)c.slot->wait(std::chrono::seconds(60));
    return c;
  }

  // Empty when the call got past argument reading, else what came back.
  static std::string argument_failure(const testing::DispatchedCall& c) {
    // A resolved call passed; a rejection counts as an argument failure only when its text starts
    // with "invalid args `", so a body refusing for its own reason still shows the arguments were
    // read.
    auto a = c.answer();
    if (!a)
      return "<no answer>";
    if (a->kind == shell::Answer::Kind::Resolved)
      return "";
    std::string text = c.rejected();
    return text.rfind("invalid args `", 0) == 0 ? text : "";
  }

  // Every path, authorization and body the fake received, in one text.
  std::string sent_to_service() {
    // Method, path, authorization and body of each request are joined so a sent value is found
    // wherever the body put it.
    std::string all;
    for (const auto& r : seen())
      all += r.method + " " + r.path + "\n" + r.authorization.value_or("") + "\n" + r.body + "\n";
    return all;
  }

  std::map<std::string, Outcome> outcomes();
};

std::map<std::string, CommandRows::Outcome> CommandRows::outcomes() {
  // value() assumes the identity id gives a valid slot name, as the fixed ids here are expected
  // to.
  const auto slot_of = [](const char* id) { return keychain::identity_slot_name(id).value(); };
  // Returns a marker text instead of failing, so a wrong or absent active session shows in the
  // expectation message.
  const auto active_origin = [this]() -> std::string {
    auto text = stored(keychain::ACTIVE_SESSION_SLOT);
    if (!text)
      return "<no active session>";
    auto pack = app::decode_session_pack(*text);
    return pack ? pack->origin.value_or("<none>") : pack.error();
  };
  // For commands whose only sent text is the user token; plus prepends that token to further keys.
  const std::vector<std::string> plane = {"userToken"};
  const auto plus = [&](std::vector<std::string> more) {
    more.insert(more.begin(), "userToken");
    return more;
  };
  std::map<std::string, Outcome> o;
  // The slot named after the sent identity id being filled shows the body read "identityId".
  o["identity_snapshot_cmd"].after = [=, this](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    EXPECT_TRUE(has(slot_of("rows-identityId")));
  };
  // A saved pack is stored under the identity's slot first; activating it must make its origin the
  // active session's, which only happens if the body read the id.
  o["identity_activate_cmd"] = {[=, this] {
                                  app::SessionPack saved;
                                  saved.origin = "https://rows-saved.example";
                                  saved.user_token = "ut-saved";
                                  put(slot_of("rows-identityId"),
                                      app::encode_session_pack(saved).value());
                                },
                                [=](const testing::DispatchedCall& c) {
                                  EXPECT_EQ(c.resolved(), "null");
                                  EXPECT_EQ(active_origin(), "https://rows-saved.example");
                                },
                                {}};
  // Something is stored under the slot first, so its removal shows the body deleted the slot of
  // the id it was sent.
  o["identity_delete_cmd"] = {[=, this] { put(slot_of("rows-identityId"), R"({"origin":"o"})"); },
                              [=, this](const testing::DispatchedCall& c) {
                                EXPECT_EQ(c.resolved(), "null");
                                EXPECT_FALSE(has(slot_of("rows-identityId")));
                              },
                              {}};
  // The authorize URL must start at the fake service's origin, proving "origin" reached the body,
  // and be the last URL the application opened.
  o["oauth_start_cmd"].after = [this](const testing::DispatchedCall& c) {
    auto started = json::parse(c.resolved());
    ASSERT_TRUE(started.ok()) << c.rejected();
    const std::string url = started->find("authorizeUrl")->as_string();
    EXPECT_EQ(url.rfind(svc.origin() + "/oauth/authorize?", 0), 0u) << url;
    ASSERT_FALSE(app->opened_urls().empty());
    EXPECT_EQ(app->opened_urls().back(), url);
  };
  // With no sign-in started this body refuses with its own text, which is past argument reading.
  o["oauth_finish_cmd"].after = [](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.rejected(), app::kNoSignInInProgress);
  };
  o["enroll_device_cmd"].sent = plus({"label"});
  // The seeded request id in the answer shows origin and device led to the fake service's pending
  // list.
  o["list_pending"].after = [this](const testing::DispatchedCall& c) {
    EXPECT_NE(c.resolved().find("rows-requestId"), std::string::npos) << c.rejected();
  };
  // These texts equal the seeded pending item's fields, so they must be forwarded to the fake
  // service.
  o["submit_verdict_cmd"].sent = {"requestId", "payloadHash", "profileId", "hostInstance",
                                  "nonce",     "plugin",      "tool"};
  // The headless run has no biometric prompt, so the body answers with this refusal after reading
  // "reason".
  o["local_biometric_confirm"].after = [](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.rejected(), app::kBiometricUnavailable);
  };
  for (const char* name :
       {"user_me", "user_session", "user_enroll_totp", "user_reset_totp", "user_clear_passkey",
        "user_devices", "user_posture", "user_activity", "user_plugins", "user_policies",
        "connect_recipe_cmd", "connect_apply_cmd"})
    o[name].sent = plane;
  o["user_patch_me"].sent = plus({"displayName", "primaryEmail", "locale", "timezone"});
  o["user_change_password"].sent = plus({"newPassword"});
  o["user_revoke_device"].sent = plus({"deviceId"});
  o["user_device_smoke_test"].sent = plus({"deviceId"});
  o["user_put_plugin_credentials"].sent = plus({"pluginId"});
  // credentialsJson must arrive parsed into an object, followed by the merge flag the Bool
  // argument set.
  o["user_put_plugin_credentials"].after = [this](const testing::DispatchedCall&) {
    EXPECT_NE(sent_to_service().find(R"("credentials":{"rows-credentialsJson":1},"merge":true)"),
              std::string::npos);
  };
  o["user_revoke_policy"].sent = plus({"policyId"});
  o["tray_set_origin"].after = [](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    EXPECT_EQ(*tray::TRAY_ORIGIN.lock(), std::optional<std::string>("rows-tray-origin"));
  };
  o["tray_set_pending_items"].after = [](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    auto items = tray::TRAY_PENDING_ITEMS.lock();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].request_id, "rows-items");
  };
  o["tray_set_pending_count"].after = [](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 4242u);
  };
  o["tray_set_quiet_after_approve"].after = [](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    EXPECT_EQ(tray::TRAY_QUIET_AFTER_APPROVE_MINUTES.load(), 17u);
  };
  // The stored payload keeps fields from the sent object, e.g. quietMinutes 2, so the Payload
  // argument was read as a struct.
  o["approval_toast_show"].after = [this](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    auto stored = app->state<toast::ApprovalToastState>().payload.lock();
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->origin, "rows-payload");
    EXPECT_EQ((*stored)->quiet_minutes, 2u);
  };
  // Exactly one event carries the two texts sent, showing requestId and decision were passed on.
  o["approval_toast_done"].after = [this](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    auto done = testing::events_named(*app, "approval-toast-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(json::write_value(done[0].payload),
              R"({"decision":"rows-decision","requestId":"rows-requestId"})");
  };
  o["approval_toast_open_inbox"].after = [this](const testing::DispatchedCall& c) {
    EXPECT_EQ(c.resolved(), "null");
    auto open = testing::events_named(*app, "approval-toast-open-inbox");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(json::write_value(open[0].payload), R"({"requestId":"rows-requestId"})");
  };
  return o;
}

// The count is pinned so a row added to or removed from the table is noticed here.
TEST_F(CommandRows, EachCommandReadsItsOwnKeysInOrderAndReachesItsBody) {
  ASSERT_EQ(kRows.size(), 39u);
  // Built once; operator[] below gives an empty Outcome for commands with no entry, so those rows
  // are checked by argument_failure alone.
  auto outcomes_by_command = outcomes();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.command);
    fresh();
    const Outcome& outcome = outcomes_by_command[row.command];
    json::Object all;
    for (const Arg& a : row.args)
      all.insert_or_assign(a.key, value_of(row.command, a));

    // Every key, and a member the command does not name: past argument reading.
    if (outcome.before)
      outcome.before();
    // A member no command names must be ignored rather than refused.
    json::Object with_extra = all;
    with_extra.insert_or_assign("notAnArgument", Value(std::uint64_t{7}));
    auto full = call_with(row.command, with_extra);
    EXPECT_EQ(argument_failure(full), "");
    if (outcome.after)
      outcome.after(full);
    // Each key listed in sent must be a text kind, since its value is read with as_string.
    if (!outcome.sent.empty()) {
      const std::string sent = sent_to_service();
      for (const std::string& key : outcome.sent)
        EXPECT_NE(sent.find(all.at(key).as_string()), std::string::npos)
            << key << " not sent; the service received:\n"
            << sent;
    }
    // Called after every row so a sign-in begun by oauth_start_cmd does not remain for the next
    // row.
    app::oauth_cancel_cmd(app->state<app::AppState>()); // a started sign-in lets go

    // Only the required keys: the optional ones may be left out.
    json::Object required;
    // The call is repeated only when some key is optional; its body may fail, as only argument
    // reading is checked.
    for (const Arg& a : row.args)
      if (!optional(a.kind))
        required.insert_or_assign(a.key, all.at(a.key));
    if (required.size() != all.size()) {
      EXPECT_EQ(argument_failure(call_with(row.command, required)), "");
    }

    // From each key on every value of the wrong kind: the call is rejected naming that key,
    // so the keys are read in this order and each of them under its own name and kind.
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      // Keys before i keep good values and keys from i on get wrong ones, so the rejection must
      // name key i; e.g. for user_me at i = 0 both are wrong and naming origin shows it is read
      // before userToken.
      json::Object args = all;
      for (std::size_t j = i; j < row.args.size(); ++j)
        args.insert_or_assign(row.args[j].key, wrong_value(row.args[j].kind).first);
      EXPECT_EQ(call_with(row.command, args).rejected(),
                argument_error(row.args[i].key, row.command, wrong_value(row.args[i].kind).second));
    }

    // Each required key left out: "missing required key", naming it.
    for (const Arg& a : row.args) {
      // Optional keys are skipped, since leaving them out was accepted above.
      if (optional(a.kind))
        continue;
      json::Object args = all;
      args.erase(a.key);
      // e.g. list_pending without origin must give "invalid args `origin` for command
      // `list_pending`: command list_pending missing required key origin".
      EXPECT_EQ(call_with(row.command, args).rejected(),
                argument_error(a.key, row.command,
                               "command " + row.command + " missing required key " + a.key));
    }
  }
}

} // namespace
} // namespace vt
