// The command dispatcher: name matching, argument reading by kind and key, answers.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "approvals/local_confirm.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch_calls.hpp"
#include "memory_store_fixture.hpp"
#include "session/session_commands.hpp"
#include "tray/tray_values.hpp"

namespace vt {
namespace {

using app::application;
using app::Command;
using app::key;
using app::state;
using shell::Answer;
using shell::headless::HeadlessApp;
using testing::dispatch;
using testing::DispatchedCall;

class DispatcherTest : public ::testing::Test {
protected:
  std::shared_ptr<HeadlessApp> app = HeadlessApp::create();
};

// The exact registered name is handled, but a change of case, a space on either side, a prefix,
// the upper-case form of another row or a plugin-style name is not, so lookup compares the whole
// name byte for byte.
TEST_F(DispatcherTest, NamesMatchWholeAndByteForByte) {
  EXPECT_TRUE(dispatch(app, "tray_set_quiet_after_approve", R"({"minutes":1})").handled);
  for (const char* name : {"Tray_set_quiet_after_approve", "tray_set_quiet_after_approve ",
                           " tray_set_quiet_after_approve", "tray", "", "TRAY_SET_PENDING_COUNT",
                           "plugin:tray|set_tooltip"}) {
    auto call = dispatch(app, name, R"({"minutes":1})");
    EXPECT_FALSE(call.handled) << name;
    // A call that is not handled is left untouched for the framework to reject.
    EXPECT_FALSE(call.answer().has_value()) << name;
  }
}

// Every reason gives the same rejection, whether it is empty, blank, ordinary or comes with an
// extra key, so the body's answer never depends on the reason.
TEST_F(DispatcherTest, LocalConfirmationAlwaysFailsWithItsText) {
  // The length of the text is pinned so that any edit to the message shows up here.
  EXPECT_EQ(app::kBiometricUnavailable.size(), 135u);
  for (const char* args : {R"({"reason":""})", R"({"reason":"   "})",
                           R"({"reason":"confirm approval of 7"})", R"({"reason":"x","more":1})"}) {
    auto call = dispatch(app, "local_biometric_confirm", args);
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(call.rejected(), app::kBiometricUnavailable) << args;
  }
}

// Each rejection is the fixed prefix naming the key and command, then a reason. An array or a bare
// string reads like a missing key, the same as a key in the wrong case.
TEST_F(DispatcherTest, TextArgumentErrorsNameKeyAndCommand) {
  const std::string prefix = "invalid args `reason` for command `local_biometric_confirm`: ";
  struct Case {
    const char* args;
    std::string reason;
  } cases[] = {
      {"{}", "command local_biometric_confirm missing required key reason"},
      {R"({"Reason":"x"})", "command local_biometric_confirm missing required key reason"},
      {"[\"x\"]", "command local_biometric_confirm missing required key reason"},
      {"\"reason\"", "command local_biometric_confirm missing required key reason"},
      {R"({"reason":null})", "invalid type: null, expected a string"},
      {R"({"reason":5})", "invalid type: integer `5`, expected a string"},
      {R"({"reason":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"reason":["x"]})", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto call = dispatch(app, "local_biometric_confirm", c.args);
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(call.rejected(), prefix + c.reason) << c.args;
  }
  // A bytes payload has no keys, so the keyed argument fails with its own reason under the same
  // prefix.
  auto raw = dispatch(app, "local_biometric_confirm", shell::RawBytes{1, 2, 3});
  EXPECT_EQ(raw.rejected(), prefix + "command local_biometric_confirm expected a value for key "
                                     "reason but the IPC call used a bytes payload");
}

// The tray values are process-wide, so each test sets a known value first rather than relying on
// what an earlier test left.
TEST_F(DispatcherTest, PendingCountTakesTheWholeU32RangeAndNothingElse) {
  tray::TRAY_PENDING_COUNT.store(7);
  // 4294967295 is the largest u32 and is taken as is. The unknown "extra" key is ignored rather
  // than rejected.
  auto max = dispatch(app, "tray_set_pending_count", R"({"count":4294967295,"extra":"x"})");
  EXPECT_EQ(max.resolved(), "null");
  EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 4294967295u);

  const std::string prefix = "invalid args `count` for command `tray_set_pending_count`: ";
  struct Case {
    const char* args;
    std::string reason;
  } cases[] = {
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"count":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"count":null})", "invalid type: null, expected u32"},
      {R"({})", "command tray_set_pending_count missing required key count"},
  };
  // Values just outside the range (-1 and 4294967296), a float, a numeric string, null and a
  // missing key are each refused with a reason in the integer reader's wording.
  for (const auto& c : cases) {
    auto call = dispatch(app, "tray_set_pending_count", c.args);
    EXPECT_EQ(call.rejected(), prefix + c.reason) << c.args;
    // A rejected call never reaches the body, so the stored count keeps the maximum written above.
    EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 4294967295u) << c.args;
  }
  // Even an empty byte payload is refused as a bytes payload, not as a missing key.
  EXPECT_NE(
      dispatch(app, "tray_set_pending_count", shell::RawBytes{}).rejected().find("bytes payload"),
      std::string::npos);

  // Zero is a valid count, and storing it shows the range starts at 0.
  EXPECT_EQ(dispatch(app, "tray_set_pending_count", R"({"count":0})").resolved(), "null");
  EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 0u);
}

// Minutes pass through with no clamping or scaling: 15 stays 15 and 0 stays 0.
TEST_F(DispatcherTest, QuietMinutesAreStoredUnchanged) {
  EXPECT_EQ(dispatch(app, "tray_set_quiet_after_approve", R"({"minutes":15})").resolved(), "null");
  EXPECT_EQ(tray::TRAY_QUIET_AFTER_APPROVE_MINUTES.load(), 15u);
  EXPECT_EQ(dispatch(app, "tray_set_quiet_after_approve", R"({"minutes":0})").resolved(), "null");
  EXPECT_EQ(tray::TRAY_QUIET_AFTER_APPROVE_MINUTES.load(), 0u);
  EXPECT_EQ(dispatch(app, "tray_set_quiet_after_approve", R"({"minutes":-5})").rejected(),
            "invalid args `minutes` for command `tray_set_quiet_after_approve`: invalid value: "
            "integer `-5`, expected u32");
  // The refused -5 leaves the earlier 0 in place.
  EXPECT_EQ(tray::TRAY_QUIET_AFTER_APPROVE_MINUTES.load(), 0u);
}

// Each name must appear once, and find_command must return that very row, not a copy or an earlier
// row with the same name.
TEST_F(DispatcherTest, TableNamesAreUnique) {
  std::set<std::string_view> names;
  for (const Command& c : app::command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_EQ(app::find_command(c.name), &c);
  }
}

// A row with every argument kind, to see how a call is read.
struct ProbeState {
  // The count of body runs, kept in the app's managed state so tests can see whether the body was
  // reached.
  int calls = 0;
};

// The values the probe body last received, one field per key a to g.
struct Probe {
  std::string a;
  std::optional<std::string> b;
  bool c = false;
  std::optional<bool> d;
  std::uint32_t e = 0;
  std::optional<std::uint32_t> f;
  json::Array g;
};

// Builds a row outside the command table and runs it directly, to see how each extractor kind
// reads its argument and in what order.
class ProbeRowTest : public DispatcherTest {
protected:
  // The row takes state<ProbeState>(), so that state must be registered before any call.
  void SetUp() override { app->managed_states().emplace<ProbeState>(); }

  // Runs the row without a name lookup and marks it handled itself, since no table match took
  // place.
  DispatchedCall call_args(shell::InvokeArgs args) {
    DispatchedCall out;
    out.slot = std::make_shared<shell::headless::AnswerSlot>();
    auto c = testing::make_call(app, "probe", std::move(args), *out.slot);
    app::run_command(row, c);
    out.handled = true;
    return out;
  }
  DispatchedCall call(std::string_view json_text) {
    return call_args(testing::json_args(json_text));
  }

  std::optional<Probe> seen;
  shell::App* seen_app = nullptr;
  // The extractors are listed in the same order as the body's parameters, and a later test shows
  // they are read in this order, the first failure ending the call.
  Command row = app::command(
      "probe",
      [this](shell::App& a, ProbeState& st, std::string sa, std::optional<std::string> sb, bool sc,
             std::optional<bool> sd, std::uint32_t se, std::optional<std::uint32_t> sf,
             json::Array sg) -> Result<std::string> {
        ++st.calls;
        seen_app = &a;
        seen = Probe{sa, sb, sc, sd, se, sf, sg};
        // "fail" makes the body return an error, which BodyErrorIsRejectedAsAJsonString checks.
        if (sa == "fail")
          return err(std::string("body failed: \"quoted\""));
        return sa + "!";
      },
      application(), state<ProbeState>(), key<std::string>("a"),
      key<std::optional<std::string>>("b"), key<bool>("c"), key<std::optional<bool>>("d"),
      key<std::uint32_t>("e"), key<std::optional<std::uint32_t>>("f"), key<json::Array>("g"));
};

TEST_F(ProbeRowTest, ReadsEveryKindAndWritesTheResult) {
  auto r =
      call(R"({"a":"x\"y","b":"","c":true,"d":false,"e":4294967295,"f":0,"g":[1,null,{"k":[]}]})");
  // The body returns the input plus "!", and the writer escapes the quote again: x"y becomes
  // "x\"y!".
  EXPECT_EQ(r.resolved(), R"("x\"y!")");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen_app, app.get());
  EXPECT_EQ(seen->b, std::optional<std::string>(""));
  EXPECT_EQ(seen->d, std::optional<bool>(false));
  EXPECT_EQ(seen->e, 4294967295u);
  EXPECT_EQ(seen->f, std::optional<std::uint32_t>(0));
  ASSERT_EQ(seen->g.size(), 3u);
  EXPECT_TRUE(seen->g[1].is_null());
  EXPECT_EQ(app->state<ProbeState>().calls, 1);
}

// An optional key that is null or absent reads as an empty optional, while a present empty string
// stays a value (see b in the test above).
TEST_F(ProbeRowTest, OptionalKeysMissingOrNullAreNone) {
  auto r = call(R"({"a":"x","b":null,"c":false,"e":1,"g":[]})");
  EXPECT_EQ(r.resolved(), R"("x!")");
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->b);
  EXPECT_FALSE(seen->d);
  EXPECT_FALSE(seen->f);
}

// Each case has one fault, or several where order decides. The body must not run for any of them.
TEST_F(ProbeRowTest, FirstUnreadableArgumentRejectsAndTheBodyDoesNotRun) {
  struct Case {
    const char* args;
    std::string rejection;
  } cases[] = {
      // `a` and `c` both wrong: `a` comes first.
      {R"({"a":1,"c":"no","e":1,"g":[]})",
       "invalid args `a` for command `probe`: invalid type: integer `1`, expected a string"},
      // Missing required keys after a good one: the first in table order.
      {R"({"a":"x"})",
       "invalid args `c` for command `probe`: command probe missing required key c"},
      {R"({"a":"x","b":7,"c":true,"e":1,"g":[]})",
       "invalid args `b` for command `probe`: invalid type: integer `7`, expected a string"},
      {R"({"a":"x","c":"yes","e":1,"g":[]})",
       "invalid args `c` for command `probe`: invalid type: string \"yes\", expected a boolean"},
      {R"({"a":"x","c":true,"d":1,"e":1,"g":[]})",
       "invalid args `d` for command `probe`: invalid type: integer `1`, expected a boolean"},
      {R"({"a":"x","c":true,"e":1,"f":-1,"g":[]})",
       "invalid args `f` for command `probe`: invalid value: integer `-1`, expected u32"},
      {R"({"a":"x","c":true,"e":1,"g":{"0":1}})",
       "invalid args `g` for command `probe`: invalid type: map, expected a sequence"},
      {R"({"a":"x","c":true,"e":1,"g":null})",
       "invalid args `g` for command `probe`: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    // seen is cleared before each case so a value left from an earlier case cannot hide a body
    // run.
    seen.reset();
    EXPECT_EQ(call(c.args).rejected(), c.rejection) << c.args;
    EXPECT_FALSE(seen) << c.args;
  }
  // Raw bytes: the application and the state are taken, the first keyed argument fails.
  EXPECT_EQ(call_args(shell::RawBytes{0x7b, 0x7d}).rejected(),
            "invalid args `a` for command `probe`: command probe expected a value for key a but "
            "the IPC call used a bytes payload");
  // No rejected call ran the body, so the count is still zero.
  EXPECT_EQ(app->state<ProbeState>().calls, 0);
}

// A body error becomes a rejection whose payload is the JSON string value, with its quotes kept
// unescaped inside the value.
TEST_F(ProbeRowTest, BodyErrorIsRejectedAsAJsonString) {
  auto r = call(R"({"a":"fail","c":true,"e":1,"g":[]})");
  ASSERT_TRUE(r.answer());
  EXPECT_EQ(r.answer()->kind, Answer::Kind::Rejected);
  EXPECT_EQ(r.answer()->error, json::Value("body failed: \"quoted\""));
}

// A Status body answers null on success and its error text on failure. A body with no return value
// answers null once its argument is read.
TEST_F(DispatcherTest, StatusAndVoidBodiesAnswerNull) {
  Command ok = app::command("ok", []() -> Status { return {}; });
  Command bad = app::command("bad", []() -> Status { return err(std::string("nope")); });
  Command none = app::command(
      "none", [](std::string) {}, key<std::string>("k"));
  // Runs a row directly, as call_args does for the probe.
  auto run = [&](const Command& row, std::string_view args) {
    DispatchedCall out;
    out.slot = std::make_shared<shell::headless::AnswerSlot>();
    auto c = testing::make_call(app, std::string(row.name), testing::json_args(args), *out.slot);
    app::run_command(row, c);
    return out;
  };
  EXPECT_EQ(run(ok, "{}").resolved(), "null");
  EXPECT_EQ(run(bad, "{}").rejected(), "nope");
  EXPECT_EQ(run(none, R"({"k":""})").resolved(), "null");
}

// A row marked in_task_of_its_own returns from run_command before its body ends, and its answer
// arrives later from another thread.
TEST_F(DispatcherTest, RowInATaskIsHandledAtOnceAndAnsweredByItsTask) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> ran_on_caller{false};
  const auto caller = std::this_thread::get_id();
  Command slow = app::command(
                     "slow",
                     [&](std::string label) -> Result<std::string> {
                       ran_on_caller = std::this_thread::get_id() == caller;
                       std::unique_lock<std::mutex> l(m);
                       // The wait is capped at 10 seconds so a release that never comes cannot
                       // hang the test.
                       cv.wait_for(l, std::chrono::seconds(10), [&] { return release; });
                       return label;
                     },
                     key<std::string>("label"))
                     .in_task_of_its_own();

  auto slot = std::make_shared<shell::headless::AnswerSlot>();
  auto c = testing::make_call(app, "slow", testing::json_args(R"({"label":"pc"})"), *slot);
  app::run_command(slow, c);
  // The body blocks until release is set, so no answer can exist yet, whether or not the task has
  // started.
  EXPECT_FALSE(slot->answer().has_value());
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  // wait blocks until the task writes its answer.
  auto a = slot->wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->json_text, R"("pc")");
  // The body ran off the calling thread.
  EXPECT_FALSE(ran_on_caller);

  // A bad argument is the task's to answer too.
  auto bad_slot = std::make_shared<shell::headless::AnswerSlot>();
  // Even the argument error is reported from the task: wait is needed, and exactly one answer is
  // recorded.
  auto bad = testing::make_call(app, "slow", testing::json_args("{}"), *bad_slot);
  app::run_command(slow, bad);
  auto b = bad_slot->wait();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->error, json::Value("invalid args `label` for command `slow`: command slow missing "
                                  "required key label"));
  EXPECT_EQ(bad_slot->answers(), 1);
}

// A type with its own reader and writer, read from one key (as the toast payload is).
struct Custom {
  // The single value this type carries, which the reader takes from a JSON string and the writer
  // puts under a "custom" key.
  std::string s;
  // Anything but a string is refused with a reason in the built-in readers' wording, so the
  // dispatcher can add its usual prefix (see the null case below).
  static Result<Custom> deserialize(const json::Value& v) {
    if (!v.is_string())
      return err("invalid type: " + json::describe(v) + ", expected struct Custom");
    return Custom{v.as_string()};
  }
  // Writes the value wrapped in an object, so the answer's shape comes from this type, not from a
  // plain string writer.
  void serialize(std::string& out) const { out += "{\"custom\":" + json::to_text(s) + "}"; }
};

TEST_F(DispatcherTest, TypesWithTheirOwnReaderAndWriter) {
  Command row = app::command(
      "custom",
      [](Custom c) -> Result<std::optional<Custom>> {
        // An empty payload becomes an empty optional, which the answer writes as null.
        if (c.s.empty())
          return std::optional<Custom>();
        return std::optional<Custom>(c);
      },
      key<Custom>("payload"));
  auto run = [&](std::string_view args) {
    DispatchedCall out;
    out.slot = std::make_shared<shell::headless::AnswerSlot>();
    auto c = testing::make_call(app, "custom", testing::json_args(args), *out.slot);
    app::run_command(row, c);
    return out;
  };
  EXPECT_EQ(run(R"({"payload":"x"})").resolved(), R"({"custom":"x"})");
  EXPECT_EQ(run(R"({"payload":""})").resolved(), "null");
  EXPECT_EQ(
      run(R"({"payload":null})").rejected(),
      "invalid args `payload` for command `custom`: invalid type: null, expected struct Custom");
  EXPECT_EQ(
      run("{}").rejected(),
      "invalid args `payload` for command `custom`: command custom missing required key payload");
}

// Only the first call on a responder counts: the later reject and resolve are ignored, leaving one
// answer of "1".
TEST(Responder, AnswersExactlyOnce) {
  shell::headless::AnswerSlot slot;
  auto r = slot.responder();
  r.resolve("1");
  r.reject(json::Value("late"));
  r.resolve("2");
  EXPECT_EQ(slot.answers(), 1);
  EXPECT_EQ(slot.answer()->json_text, "1");
}

} // namespace
} // namespace vt

namespace vt {
namespace {

// Derives from the memory-store fixture, which supplies put and has for checking what the session
// commands leave in storage.
class SessionRowsTest : public testing::MemoryStoreTest {
protected:
  std::shared_ptr<shell::headless::HeadlessApp> app = shell::headless::HeadlessApp::create();
};

// load_session reads no keys, so a bytes payload reaches it and it answers a default
// SessionStatus. identity_delete_cmd needs identityId and is refused.
TEST_F(SessionRowsTest, RawBytesReachACommandWithoutKeysOnly) {
  auto load = testing::dispatch(app, "load_session", shell::RawBytes{0xff, 0x00});
  EXPECT_EQ(load.resolved(), json::to_text(app::SessionStatus{}));

  auto del = testing::dispatch(app, "identity_delete_cmd", shell::RawBytes{0xff});
  EXPECT_EQ(del.rejected(), "invalid args `identityId` for command `identity_delete_cmd`: command "
                            "identity_delete_cmd expected a value for key identityId but the IPC "
                            "call used a bytes payload");
}

TEST_F(SessionRowsTest, SessionCommandsAnswerNullOrTheirErrorText) {
  // Seeds an active session so the snapshot has something to copy.
  put("active-session-v1", R"({"origin":"https://svc.example"})");
  EXPECT_EQ(testing::dispatch(app, "identity_snapshot_cmd", R"({"identityId":"alice"})").resolved(),
            "null");
  // The snapshot is stored in the identity's own slot, named from the prefix and the id.
  EXPECT_TRUE(has("identity-session-v1::alice"));
  // "a::b" is refused by the slot-name check and the command answers with that text alone, with no
  // argument prefix.
  EXPECT_EQ(testing::dispatch(app, "identity_delete_cmd", R"({"identityId":"a::b"})").rejected(),
            "invalid identity id for keychain slot");
  EXPECT_EQ(testing::dispatch(app, "identity_delete_cmd", R"({"identityId":"alice"})").resolved(),
            "null");
  EXPECT_FALSE(has("identity-session-v1::alice"));
  // clear_session removes the active-session slot.
  EXPECT_EQ(testing::dispatch(app, "clear_session", "{}").resolved(), "null");
  EXPECT_FALSE(has("active-session-v1"));
}

} // namespace
} // namespace vt
