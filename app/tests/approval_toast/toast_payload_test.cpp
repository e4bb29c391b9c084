// The approval-toast payload: its reader as the dispatcher uses it, its writer and its copy.

#include <gtest/gtest.h>

#include <string>

#include "approval_toast/toast_state.hpp"
#include "json/reader.hpp"

namespace vt::toast {
namespace {

// The keys are out of order, plus "Origin" in other case and "extra", which the reader ignores;
// the item's keys are out of byte order.
const char* const kFull = R"({"quietMinutes":5,"approvalMethod":"simple","hostInstance":"h",)"
                          R"("profileId":"p","deviceId":"d","origin":"https://o","extraCount":2,)"
                          R"("item":{"b":1,"a":[true,null]},"Origin":9,"extra":{}})";

// A parse failure is flagged but still yields a read of null, which then fails as not a struct.
Result<ApprovalToastPayload> read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return ApprovalToastPayload::deserialize(v.ok() ? *v : json::Value());
}

std::string written(const ApprovalToastPayload& p) {
  std::string out;
  p.serialize(out);
  return out;
}

TEST(ToastPayload, ObjectInAnyKeyOrderWithExtraKeysIgnored) {
  auto p = read(kFull);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->extra_count, 2u);
  EXPECT_EQ(p->origin, "https://o");
  EXPECT_EQ(p->device_id, "d");
  EXPECT_EQ(p->quiet_minutes, 5u);
  // Keys in JSON order, the item's keys in byte order, nothing of the extra keys.
  EXPECT_EQ(written(*p), R"({"item":{"a":[true,null],"b":1},"extraCount":2,"origin":"https://o",)"
                         R"("deviceId":"d","profileId":"p","hostInstance":"h",)"
                         R"("approvalMethod":"simple","quietMinutes":5})");
}

TEST(ToastPayload, ReaderErrors) {
  // The eight members with one replaced (or removed when the value is empty).
  const char* const keys[] = {"item",      "extraCount",   "origin",         "deviceId",
                              "profileId", "hostInstance", "approvalMethod", "quietMinutes"};
  // These baseline values form a valid payload: a null item, zero counts and empty strings.
  const char* const values[] = {"null", "0", R"("")", R"("")", R"("")", R"("")", R"("")", "0"};
  // Builds the object in the key order above, swapping in value for key or leaving that member out
  // when value is empty.
  auto with = [&](std::string_view key, std::string_view value) {
    std::string out = "{";
    for (int i = 0; i < 8; ++i) {
      std::string_view v = key == keys[i] ? value : std::string_view(values[i]);
      if (v.empty())
        continue;
      if (out.size() > 1)
        out += ",";
      out += std::string("\"") + keys[i] + "\":" + std::string(v);
    }
    return out + "}";
  };
  // 4294967295 is the largest u32 and passes, while 4294967296 fails. "1e2" counts as floating
  // point although it is whole, and is shown as 100.0. In {"profileId":1,"deviceId":true} the
  // deviceId error wins since "deviceId" sorts first. The array form needs exactly eight elements,
  // yet with nine the misplaced origin 5 is reported before the length.
  struct Case {
    std::string input;
    const char* error; // nullptr: accepted
  } cases[] = {
      {with("item", "null"), nullptr},
      {with("extraCount", "4294967295"), nullptr},
      {with("origin", R"("")"), nullptr},
      {with("item", ""), "missing field `item`"},
      {with("quietMinutes", ""), "missing field `quietMinutes`"},
      {with("extraCount", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with("extraCount", "-1"), "invalid value: integer `-1`, expected u32"},
      {with("extraCount", "2.5"), "invalid type: floating point `2.5`, expected u32"},
      {with("extraCount", "1e2"), "invalid type: floating point `100.0`, expected u32"},
      {with("quietMinutes", R"("5")"), "invalid type: string \"5\", expected u32"},
      {with("origin", "5"), "invalid type: integer `5`, expected a string"},
      {with("approvalMethod", "null"), "invalid type: null, expected a string"},
      {with("hostInstance", "[1]"), "invalid type: sequence, expected a string"},
      {with("deviceId", "{}"), "invalid type: map, expected a string"},
      {with("profileId", R"("a\"b\\")"), nullptr},
      // Present members are examined before any key is found missing, in key byte order.
      {R"({"origin":5})", "invalid type: integer `5`, expected a string"},
      {R"({"profileId":1,"deviceId":true})", "invalid type: boolean `true`, expected a string"},
      {R"({})", "missing field `item`"},
      {R"({"item":1,"origin":"o"})", "missing field `extraCount`"},
      {R"([null,1,"o","d","p","h","m",2])", nullptr},
      {R"([null,1,"o","d","p","h","m"])",
       "invalid length 7, expected struct ApprovalToastPayload with 8 elements"},
      {R"([])", "invalid length 0, expected struct ApprovalToastPayload with 8 elements"},
      {R"([null,1,"o","d","p","h","m",2,3])", "invalid length 9, expected fewer elements in array"},
      {R"([null,1,5,"d","p","h","m",2,3])", "invalid type: integer `5`, expected a string"},
      {R"("payload")", "invalid type: string \"payload\", expected struct ApprovalToastPayload"},
      {R"(12)", "invalid type: integer `12`, expected struct ApprovalToastPayload"},
      {R"(true)", "invalid type: boolean `true`, expected struct ApprovalToastPayload"},
      {R"(null)", "invalid type: null, expected struct ApprovalToastPayload"},
  };
  // A null error means the input must be accepted; an input accepted when it should fail is
  // reported as such rather than compared.
  for (const auto& c : cases) {
    auto p = read(c.input);
    if (c.error == nullptr) {
      EXPECT_TRUE(p.ok()) << c.input << ": " << (p.ok() ? "" : p.error());
    } else if (p.ok()) {
      ADD_FAILURE() << "accepted: " << c.input;
    } else {
      EXPECT_EQ(p.error(), c.error) << c.input;
    }
  }
}

// The array form fills the members in the order they are written, item first and quietMinutes
// last.
TEST(ToastPayload, ArrayFormReadsTheMembersInJsonOrder) {
  auto p = read(R"([{"k":"v"},1,"o","d","p","h","m",2])");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(written(*p), R"({"item":{"k":"v"},"extraCount":1,"origin":"o","deviceId":"d",)"
                         R"("profileId":"p","hostInstance":"h","approvalMethod":"m",)"
                         R"("quietMinutes":2})");
}

// Changing the original's item and origin after cloning leaves the copy unchanged, so the clone
// holds its own item tree.
TEST(ToastPayload, CloneSharesNothing) {
  auto p = read(kFull);
  ASSERT_TRUE(p.ok());
  ApprovalToastPayload copy = p->clone();
  EXPECT_EQ(copy, *p);
  p->item.as_object()["b"] = json::Value("changed");
  p->origin = "changed";
  EXPECT_EQ(copy.item.find("b")->as_unsigned(), 1u);
  EXPECT_EQ(copy.origin, "https://o");
}

} // namespace
} // namespace vt::toast
