// The tray's pending list and origin: records made from arbitrary elements, the 8-element
// window, the count, and the poisoned-lock policy.

#include <gtest/gtest.h>

#include <string>

#include "dispatch_calls.hpp"
#include "tray_fixture.hpp"

namespace vt::tray {
namespace {

// One table row: the JSON text of a pending element and the record `pending_item_from` must make
// from it. `name` tags failures through SCOPED_TRACE.
struct ItemCase {
  const char *name;
  std::string element;
  TrayPendingItem expected;
};

// Builds an expected record whose request_id is always "r", as in every element the table uses.
// `payload_hash` and `host_instance` are left at their defaults because no table element carries
// them. `nonce` defaults to empty and `profile_id` to absent, so only rows that set them pass
// them.
TrayPendingItem item(std::string label, std::string risk, std::string plugin, std::string action,
                     std::string nonce = "", std::optional<std::string> profile = std::nullopt) {
  TrayPendingItem t;
  t.request_id = "r";
  t.label = std::move(label);
  t.risk = std::move(risk);
  t.nonce = std::move(nonce);
  t.plugin = std::move(plugin);
  t.action = std::move(action);
  t.profile_id = std::move(profile);
  return t;
}

// Wraps raw payload JSON in an element with request_id "r", so a row differs from the others only
// in its payload.
std::string with_payload(const std::string &payload) {
  return R"({"request_id":"r","payload":)" + payload + "}";
}

// Each row changes one payload member and shows that this member alone falls back when it is
// missing or of the wrong type. The defaults are plugin "tool", action "action", risk "WRITE" and
// a label of "plugin · action". The other members are still read as usual.
TEST(TrayPendingItem, RecordsFallBackMemberByMember) {
  // The 79- and 80-byte summaries sit on either side of the label limit: 79 'a's are kept as the
  // label, and 80 give way to the default label.
  const std::string s79(79, 'a');
  const std::string s80(80, 'a');
  // Forty copies of "é" are 80 bytes in UTF-8 but only 40 characters. This row also falls back,
  // which shows the summary limit is counted in bytes.
  std::string two_byte_40;
  for (int i = 0; i < 40; ++i)
    two_byte_40 += "\u00e9";
  // Points to note in the rows: a summary is trimmed at both ends. One made only of spaces, an
  // ideographic space and a tab counts as blank. A carriage return is kept, but a line feed
  // rejects the summary. `tool` is read only when `plugin` is absent, so a numeric plugin blocks
  // it. A null risk_label likewise blocks risk_class. Empty strings are kept as given. A
  // profile_id of "" is present, while null is absent.
  const ItemCase cases[] = {
      {"no payload", R"({"request_id":"r"})", item("tool · action", "WRITE", "tool", "action")},
      {"payload not an object", with_payload(R"("text")"),
       item("tool · action", "WRITE", "tool", "action")},
      {"full payload",
       with_payload(R"({"summary":"  Delete the file  ","plugin":"files","action":"delete",)"
                    R"("risk_label":"write","nonce":"n1"})"),
       item("Delete the file", "write", "files", "delete", "n1")},
      {"79-byte summary", with_payload(R"({"summary":")" + s79 + R"("})"),
       item(s79, "WRITE", "tool", "action")},
      {"80-byte summary", with_payload(R"({"summary":")" + s80 + R"("})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"40 two-byte characters", with_payload(R"({"summary":")" + two_byte_40 + R"("})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"blank summary", with_payload(R"({"summary":" \u3000\t "})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"carriage return inside", with_payload(R"({"summary":"a\rb"})"),
       item("a\rb", "WRITE", "tool", "action")},
      {"line feed inside", with_payload(R"({"summary":"a\nb","action":"x"})"),
       item("tool · x", "WRITE", "tool", "x")},
      {"summary not a string", with_payload(R"({"summary":5})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"plugin a number, tool ignored", with_payload(R"({"plugin":5,"tool":"t"})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"tool stands in for plugin", with_payload(R"({"tool":"shell"})"),
       item("shell · action", "WRITE", "shell", "action")},
      {"empty plugin and action kept", with_payload(R"({"plugin":"","action":""})"),
       item(" · ", "WRITE", "", "")},
      {"risk_label null, risk_class ignored",
       with_payload(R"({"risk_label":null,"risk_class":"admin"})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"risk_class stands in", with_payload(R"({"risk_class":"admin"})"),
       item("tool · action", "admin", "tool", "action")},
      {"empty risk kept", with_payload(R"({"risk_label":""})"),
       item("tool · action", "", "tool", "action")},
      {"nonce not a string", with_payload(R"({"nonce":7})"),
       item("tool · action", "WRITE", "tool", "action")},
      {"empty profile id present", R"({"request_id":"r","profile_id":""})",
       item("tool · action", "WRITE", "tool", "action", "", std::string())},
      {"null profile id absent", R"({"request_id":"r","profile_id":null})",
       item("tool · action", "WRITE", "tool", "action")},
      {"nonce on the element is not read", R"({"request_id":"r","nonce":"n"})",
       item("tool · action", "WRITE", "tool", "action")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing must succeed, so that any failure lands on `pending_item_from` and not on the test's
    // own JSON.
    auto v = json::parse(c.element);
    ASSERT_TRUE(v.ok()) << c.element;
    auto got = pending_item_from(*v);
    // Every row yields a record: a bad payload member never rejects the whole element.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

// request_id is kept as given, even when it is only spaces. payload_hash, host_instance and
// profile_id are read from the element itself, not from the payload.
TEST(TrayPendingItem, ElementMembersAndRequestId) {
  auto v = json::parse(
      R"({"request_id":"   ","payload_hash":"ph","host_instance":"hi","profile_id":"p"})");
  ASSERT_TRUE(v.ok());
  auto got = pending_item_from(*v);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->request_id, "   ");
  EXPECT_EQ(got->payload_hash, "ph");
  EXPECT_EQ(got->host_instance, "hi");
  EXPECT_EQ(got->profile_id, std::optional<std::string>("p"));

  // Elements that give no record: an empty, non-string or missing request_id, and elements that
  // are not objects. The last element has other members but no request_id, which is enough to
  // reject it.
  for (const char *bad : {R"({"request_id":""})", R"({"request_id":5})", R"({})", R"("r")",
                          R"(null)", R"({"payload_hash":"h","host_instance":1})"}) {
    auto b = json::parse(bad);
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(pending_item_from(*b).has_value()) << bad;
  }
  // Wrongly typed payload_hash and host_instance do not reject the element; each becomes an empty
  // string.
  auto wrong_types = json::parse(R"({"request_id":"r","payload_hash":1,"host_instance":[]})");
  ASSERT_TRUE(wrong_types.ok());
  auto w = pending_item_from(*wrong_types);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->payload_hash, "");
  EXPECT_EQ(w->host_instance, "");
}

// The TrayTest fixture resets the global count, the global list and the shown requests before each
// test. Because of this, these tests can read TRAY_PENDING_COUNT and `copy_pending_items()`
// without state left over from earlier tests.
class TrayPendingList : public TrayTest {};

// Only the first eight array elements are looked at. Unusable ones are dropped but still use up a
// slot, and the count becomes the number of records kept.
TEST_F(TrayPendingList, OnlyTheFirstEightElementsAreExamined) {
  // Eight unusable elements, then two valid ones.
  std::string ten =
      "[1,2,3,4,5,6,7,{\"request_id\":\"\"}," + element("a") + "," + element("b") + "]";
  // The count is preset to 5 so the test shows it is overwritten with 0, not left as it was.
  TRAY_PENDING_COUNT.store(5);
  tray_set_pending_items(parse_array(ten));
  EXPECT_TRUE(copy_pending_items().empty());
  EXPECT_EQ(TRAY_PENDING_COUNT.load(), 0u);

  // With twelve elements, r0 to r7 are kept and r8 to r11 are never examined.
  tray_set_pending_items(parse_array(elements(12)));
  auto kept = copy_pending_items();
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept.front().request_id, "r0");
  EXPECT_EQ(kept.back().request_id, "r7");
  EXPECT_EQ(TRAY_PENDING_COUNT.load(), 8u);

  // Skipped elements still count toward the eight.
  tray_set_pending_items(parse_array("[null," + element("x") + "," + elements(8).substr(1)));
  kept = copy_pending_items();
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept.front().request_id, "x");
  EXPECT_EQ(TRAY_PENDING_COUNT.load(), 7u);

  tray_set_pending_items(parse_array("[]"));
  EXPECT_TRUE(copy_pending_items().empty());
  EXPECT_EQ(TRAY_PENDING_COUNT.load(), 0u);
}

// Storing into a poisoned list leaves its old two records in place, yet the count still takes the
// new length, 5. The lock still reaches those records, while `copy_pending_items` reads the list
// as empty.
TEST_F(TrayPendingList, PoisonedListKeepsItsRecordsButTheCountIsStored) {
  PendingItems list;
  std::atomic<std::uint64_t> count{0};
  store_pending_items(list, count, parse_array(elements(2)));
  list.poison();
  store_pending_items(list, count, parse_array(elements(5, "new")));
  EXPECT_EQ(count.load(), 5u);
  {
    auto guard = list.lock();
    ASSERT_EQ(guard->size(), 2u);
    EXPECT_EQ((*guard)[0].request_id, "r0");
  }
  EXPECT_TRUE(copy_pending_items(list).empty()) << "readers see a poisoned list as empty";
}

// `tray_set_pending_count` and `tray_set_pending_items` both write TRAY_PENDING_COUNT. Count 12
// followed by three items gives 3. Three items followed by count 12 gives 12, even though only
// three records are held.
TEST_F(TrayPendingList, WhicheverCountStoreComesLastWins) {
  // Both helpers go through command dispatch, the path the front end uses. A resolved value of
  // "null" means the call was accepted and returned nothing.
  auto set_count = [&](int n) {
    auto call =
        testing::dispatch(app, "tray_set_pending_count", "{\"count\":" + std::to_string(n) + "}");
    EXPECT_EQ(call.resolved(), "null");
  };
  auto set_items = [&](int n) {
    auto call = testing::dispatch(app, "tray_set_pending_items", "{\"items\":" + elements(n) + "}");
    EXPECT_EQ(call.resolved(), "null");
  };
  set_count(12);
  set_items(3);
  EXPECT_EQ(TRAY_PENDING_COUNT.load(), 3u);
  set_items(3);
  set_count(12);
  EXPECT_EQ(TRAY_PENDING_COUNT.load(), 12u);
}

// A missing or wrongly typed argument is rejected with a message that names both the argument and
// the command.
TEST_F(TrayPendingList, CommandArgumentsAreChecked) {
  struct Case {
    const char *command;
    const char *args;
    const char *error;
  } cases[] = {
      {"tray_set_pending_items", R"({})",
       "invalid args `items` for command `tray_set_pending_items`: command "
       "tray_set_pending_items missing required key items"},
      {"tray_set_pending_items", R"({"items":{"a":1}})",
       "invalid args `items` for command `tray_set_pending_items`: invalid type: map, expected a "
       "sequence"},
      {"tray_set_origin", R"({"origin":5})",
       "invalid args `origin` for command `tray_set_origin`: invalid type: integer `5`, expected "
       "a string"},
      {"tray_set_origin", R"({})",
       "invalid args `origin` for command `tray_set_origin`: command tray_set_origin missing "
       "required key origin"},
  };
  // One record is stored first, so the final check proves that no refused call replaced the list.
  tray_set_pending_items(parse_array(elements(1)));
  for (const auto &c : cases) {
    auto call = testing::dispatch(app, c.command, c.args);
    // `handled` is true: the command is known, and the refusal comes from decoding its arguments.
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(call.rejected(), c.error);
  }
  EXPECT_EQ(copy_pending_items().size(), 1u) << "a refused call stores nothing";
}

// The origin is trimmed of whitespace, including an ideographic space. An all-space origin becomes
// an empty string that is present, not absent. A poisoned slot ignores later stores and keeps its
// last value.
TEST_F(TrayPendingList, OriginIsStoredTrimmed) {
  TrayOrigin slot;
  store_origin(slot, "  https://svc.example \u3000");
  EXPECT_EQ(**slot.lock(), "https://svc.example");
  store_origin(slot, "   ");
  EXPECT_EQ(*slot.lock(), std::optional<std::string>(""));
  slot.poison();
  store_origin(slot, "https://other.example");
  EXPECT_EQ(*slot.lock(), std::optional<std::string>(""));

  // The command writes the global TRAY_ORIGIN. Only whitespace is trimmed, so the trailing slash
  // stays.
  auto call = testing::dispatch(app, "tray_set_origin", R"({"origin":" https://a.example/ "})");
  EXPECT_EQ(call.resolved(), "null");
  EXPECT_EQ(*TRAY_ORIGIN.lock(), std::optional<std::string>("https://a.example/"));
}

} // namespace
} // namespace vt::tray
