// The service records: what each reads, what a missing key becomes, and the exact JSON written
// back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/account.hpp"
#include "records/connect.hpp"
#include "records/pending.hpp"
#include "json/record.hpp"

using namespace vt::records;

namespace {

// One reading case: the input, then either the JSON written back after reading it or the
// reader's message (its " at line L column C" position is the JSON layer's business).
struct Case {
  // The text handed to vt::json::from_text for the record type under test.
  std::string input;
  // Compared exactly with to_text of the parsed record, so both field order and the choice between
  // null and "" are checked.
  std::string written; // when the input reads
  std::string error;   // when it does not
};

std::string message_of(const std::string &error) {
  const size_t at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

template <class T> void check_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    // Many cases share one test, so each failure is tagged with its input.
    SCOPED_TRACE(c.input);
    auto r = vt::json::from_text<T>(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(vt::json::to_text(*r), c.written);
    } else {
      // The streamed text is evaluated only when the read unexpectedly succeeds, and it shows what
      // was read.
      ASSERT_FALSE(r.ok()) << vt::json::to_text(*r);
      EXPECT_EQ(message_of(r.error()), c.error);
      EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
  }
}

// The written form of an item that gave only request_id. Missing texts become "" and missing
// profile_id and payload become null.
const char *const kBareItem =
    R"({"request_id":"r1","payload_hash":"","host_instance":"","profile_id":null,"payload":null})";

// "{}" and "[]" both read, so both items and server_time are optional in object and array form.
// The nested array case reads an item positionally inside a positional list. A third element in
// array form, or any text after the value other than whitespace, is refused as "trailing
// characters".
TEST(PendingRecords, PendingList) {
  check_cases<PendingList>({
      {"{}", R"({"items":[],"server_time":null})", ""},
      {"[]", R"({"items":[],"server_time":null})", ""},
      {R"({"items":[{"request_id":"r1"}]})",
       std::string(R"({"items":[)") + kBareItem + R"(],"server_time":null})", ""},
      // Foreign keys of an item are dropped; payload objects come back with sorted keys and the
      // last of a repeated key.
      {R"({"items":[{"request_id":"r1","extra":{"deep":[1]},"payload":{"z":1,"a":{"y":2,"b":3},"z":4}}],"server_time":"2026-01-01T00:00:00Z"})",
       R"({"items":[{"request_id":"r1","payload_hash":"","host_instance":"","profile_id":null,"payload":{"a":{"b":3,"y":2},"z":4}}],"server_time":"2026-01-01T00:00:00Z"})",
       ""},
      {R"({"items":[["r1","h","host","p",{"nonce":"n"}]],"server_time":null})",
       R"({"items":[{"request_id":"r1","payload_hash":"h","host_instance":"host","profile_id":"p","payload":{"nonce":"n"}}],"server_time":null})",
       ""},
      {R"([[["r1"]],"t"])", std::string(R"({"items":[)") + kBareItem + R"(],"server_time":"t"})",
       ""},
      {R"({"items":[{"request_id":"r1"},{"payload_hash":"h"}]})", "", "missing field `request_id`"},
      {R"({"items":[[]]})", "", "invalid length 0, expected struct PendingItem with 5 elements"},
      {R"({"items":null})", "", "invalid type: null, expected a sequence"},
      {R"({"items":{}})", "", "invalid type: map, expected a sequence"},
      {R"({"server_time":5})", "", "invalid type: integer `5`, expected a string"},
      {R"({"items":[],"items":[]})", "", "duplicate field `items`"},
      {R"([[],null,1])", "", "trailing characters"},
      {R"("list")", "", "invalid type: string \"list\", expected struct PendingList"},
      {R"({"items":[{"request_id":null}]})", "", "invalid type: null, expected a string"},
      {"{} \n\t ", R"({"items":[],"server_time":null})", ""},
      {"{} x", "", "trailing characters"},
  });
}

// Only request_id is required, and status and decision default to "". Output order is fixed
// whatever the input order. An extra array element counts as trailing characters, not a length
// error.
TEST(PendingRecords, VerdictAck) {
  check_cases<VerdictAck>({
      {R"({"request_id":"r1"})", R"({"request_id":"r1","status":"","decision":""})", ""},
      {R"({"decision":"approved","status":"accepted","request_id":"r1","x":[]})",
       R"({"request_id":"r1","status":"accepted","decision":"approved"})", ""},
      {R"(["r1"])", R"({"request_id":"r1","status":"","decision":""})", ""},
      {R"(["r1","s","d"])", R"({"request_id":"r1","status":"s","decision":"d"})", ""},
      {R"(["r1","s","d","x"])", "", "trailing characters"},
      {"[]", "", "invalid length 0, expected struct VerdictAck with 3 elements"},
      {R"({"request_id":"r1","status":null})", "", "invalid type: null, expected a string"},
      {R"({"status":"accepted"})", "", "missing field `request_id`"},
      {R"({"request_id":"a","request_id":"a"})", "", "duplicate field `request_id`"},
  });
}

TEST(AccountRecords, MeResponse) {
  // The written form when only identity_id is given: missing texts become "" and missing
  // display_name, profile_id and auth become null.
  const std::string bare =
      R"({"identity_id":"id1","display_name":null,"primary_email":"","avatar_rel":"","locale":"","timezone":"","profile_id":null,"approval_method":"","auth":null})";
  // Key matching is case-sensitive. "Locale":5 is ignored as an unknown key instead of being
  // type-checked, and "Identity_id" does not count as identity_id. auth keeps any JSON value as
  // given, with object keys sorted. display_name accepts null but locale does not.
  check_cases<MeResponse>({
      {R"({"identity_id":"id1"})", bare, ""},
      {R"({"identity_id":"id1","display_name":null})", bare, ""},
      {R"(["id1"])", bare, ""},
      {R"({"identity_id":"id1","unknown":{"a":[1,{"b":null}]},"Locale":5})", bare, ""},
      {R"({"identity_id":"i","display_name":"Zoë \"Z\"\n","primary_email":"z@example.test","avatar_rel":"a.png","locale":"fr-CA","timezone":"Europe/Paris","profile_id":"p","approval_method":"confirm","auth":{"totp":true,"passkey":false,"methods":["pw"]}})",
       R"({"identity_id":"i","display_name":"Zoë \"Z\"\n","primary_email":"z@example.test","avatar_rel":"a.png","locale":"fr-CA","timezone":"Europe/Paris","profile_id":"p","approval_method":"confirm","auth":{"methods":["pw"],"passkey":false,"totp":true}})",
       ""},
      {R"({"identity_id":"i","auth":[1,"two",3.5]})",
       R"({"identity_id":"i","display_name":null,"primary_email":"","avatar_rel":"","locale":"","timezone":"","profile_id":null,"approval_method":"","auth":[1,"two",3.5]})",
       ""},
      {R"({"identity_id":"i","auth":"x"})",
       R"({"identity_id":"i","display_name":null,"primary_email":"","avatar_rel":"","locale":"","timezone":"","profile_id":null,"approval_method":"","auth":"x"})",
       ""},
      {R"({"identity_id":"i","auth":true})",
       R"({"identity_id":"i","display_name":null,"primary_email":"","avatar_rel":"","locale":"","timezone":"","profile_id":null,"approval_method":"","auth":true})",
       ""},
      {R"({"identity_id":"id1","locale":null})", "", "invalid type: null, expected a string"},
      {R"({"Identity_id":"id1"})", "", "missing field `identity_id`"},
      {"[]", "", "invalid length 0, expected struct MeResponse with 9 elements"},
      {R"(["i","d","e","a","l","t","p","m",null,"ten"])", "", "trailing characters"},
      {"", "", "EOF while parsing a value"},
      {"null", "", "invalid type: null, expected struct MeResponse"},
  });
}

// identity_id and audience are required and plane defaults to "". When both required keys are
// missing, identity_id is the one reported. A one-element array fails on length even though two
// elements are enough.
TEST(AccountRecords, UserSession) {
  check_cases<UserSession>({
      {R"({"identity_id":"id1","audience":"user"})",
       R"({"identity_id":"id1","audience":"user","plane":""})", ""},
      {R"({"identity_id":"","audience":"","plane":"user"})",
       R"({"identity_id":"","audience":"","plane":"user"})", ""},
      {R"(["id1","aud"])", R"({"identity_id":"id1","audience":"aud","plane":""})", ""},
      {R"({"audience":"user"})", "", "missing field `identity_id`"},
      {R"({"plane":"user"})", "", "missing field `identity_id`"},
      {R"({"identity_id":"id1"})", "", "missing field `audience`"},
      {"[]", "", "invalid length 0, expected struct UserSession with 3 elements"},
      {R"(["id1"])", "", "invalid length 1, expected struct UserSession with 3 elements"},
      {R"({"identity_id":"a","audience":"b","identity_id":"c"})", "",
       "duplicate field `identity_id`"},
  });
}

// Every patch field is optional. Only the fields that are set are written, in declaration order,
// and an empty string counts as set.
TEST(AccountRecords, ProfilePatchWritesOnlyPresentFields) {
  struct Write {
    ProfilePatch patch;
    const char *json;
  };
  const std::vector<Write> cases = {
      {ProfilePatch{}, "{}"},
      {ProfilePatch{.locale = "fr"}, R"({"locale":"fr"})"},
      {ProfilePatch{.display_name = ""}, R"({"display_name":""})"},
      {ProfilePatch{.display_name = "A",
                    .primary_email = "a@b",
                    .locale = "de",
                    .timezone = "UTC",
                    .bio = "b",
                    .avatar_b64 = "QQ"},
       R"({"display_name":"A","primary_email":"a@b","locale":"de","timezone":"UTC","bio":"b","avatar_b64":"QQ"})"},
      {ProfilePatch{.timezone = "T", .avatar_b64 = ""}, R"({"timezone":"T","avatar_b64":""})"},
  };
  // The patch is only written here, never read back.
  for (const auto &c : cases)
    EXPECT_EQ(vt::json::to_text(c.patch), c.json);
}

// entry is required but may be null or any JSON value, with object keys sorted on write. clients
// defaults to [] and note to "". Only a sequence is accepted for clients.
TEST(ConnectRecords, ConnectRecipe) {
  // The extra key is dropped on reading, and the written target gains "format":"" because format
  // was not given.
  const std::string target_in =
      R"({"id":"c1","label":"Client","config_path":"~/c.json","merge_key":"servers","server_name":"vt","extra":1})";
  const std::string target_out =
      R"({"id":"c1","label":"Client","config_path":"~/c.json","merge_key":"servers","server_name":"vt","format":""})";
  check_cases<ConnectRecipe>({
      {R"({"profile_id":"p","server_name":"s","entry":{"b":1,"a":2}})",
       R"({"profile_id":"p","server_name":"s","entry":{"a":2,"b":1},"clients":[],"note":""})", ""},
      {R"({"profile_id":"p","server_name":"s","entry":null})",
       R"({"profile_id":"p","server_name":"s","entry":null,"clients":[],"note":""})", ""},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":[)" + target_in +
           R"(],"note":"n","unknown":[{}]})",
       R"({"profile_id":"p","server_name":"s","entry":{},"clients":[)" + target_out +
           R"(],"note":"n"})",
       ""},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":[["c1","Client","~/c.json","servers","vt"]]})",
       R"({"profile_id":"p","server_name":"s","entry":{},"clients":[)" + target_out +
           R"(],"note":""})",
       ""},
      {R"(["p","s",[1]])",
       R"({"profile_id":"p","server_name":"s","entry":[1],"clients":[],"note":""})", ""},
      {R"(["p","s"])", "", "invalid length 2, expected struct ConnectRecipe with 5 elements"},
      {R"({"profile_id":"p","server_name":"s"})", "", "missing field `entry`"},
      {R"({"server_name":"s"})", "", "missing field `profile_id`"},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":null})", "",
       "invalid type: null, expected a sequence"},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":{}})", "",
       "invalid type: map, expected a sequence"},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":"c"})", "",
       "invalid type: string \"c\", expected a sequence"},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":[{"id":"c1","config_path":"x","merge_key":"m","server_name":"s"}]})",
       "", "missing field `label`"},
      {R"({"profile_id":"p","server_name":"s","entry":{},"clients":[["c1","Client","x","m"]]})", "",
       "invalid length 4, expected struct ConnectClientTarget with 6 elements"},
      {R"({"profile_id":"p","server_name":"s","entry":{},"entry":{}})", "",
       "duplicate field `entry`"},
  });
}

// format is the only optional target field, and an explicit null for it is still refused.
TEST(ConnectRecords, ConnectClientTarget) {
  check_cases<ConnectClientTarget>({
      {R"(["i","l","c","m","s","json"])",
       R"({"id":"i","label":"l","config_path":"c","merge_key":"m","server_name":"s","format":"json"})",
       ""},
      {R"({"label":"l","config_path":"c","merge_key":"m","server_name":"s"})", "",
       "missing field `id`"},
      {R"({"id":"i","label":"l","config_path":"c","merge_key":"m"})", "",
       "missing field `server_name`"},
      {R"({"id":"i","label":"l","config_path":"c","merge_key":"m","server_name":"s","format":null})",
       "", "invalid type: null, expected a string"},
  });
}

// detail is left out when nullopt but written when it is an empty string. A vector of results
// becomes a JSON array, with [] when empty.
TEST(ConnectRecords, ConnectClientResultLeavesOutAbsentDetail) {
  EXPECT_EQ(vt::json::to_text(ConnectClientResult{"c1", "/p.json", "written", std::nullopt}),
            R"({"client_id":"c1","config_path":"/p.json","status":"written"})");
  EXPECT_EQ(
      vt::json::to_text(ConnectClientResult{"c1", "/p.yaml", "skipped", "format yaml"}),
      R"({"client_id":"c1","config_path":"/p.yaml","status":"skipped","detail":"format yaml"})");
  EXPECT_EQ(vt::json::to_text(std::vector<ConnectClientResult>{}), "[]");
  EXPECT_EQ(
      vt::json::to_text(
          std::vector<ConnectClientResult>{{"a", "b", "c", std::nullopt}, {"d", "e", "f", ""}}),
      R"([{"client_id":"a","config_path":"b","status":"c"},{"client_id":"d","config_path":"e","status":"f","detail":""}])");
}

} // namespace
