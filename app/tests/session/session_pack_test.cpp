/*
 * Tests the session pack's JSON form and the enrolment record's reader and writer. Encoding always
 * writes all five keys in a fixed order, with null for absent fields. Decoding accepts an object
 * or a positional array, skips unknown keys and puts "session pack decode: " before every error.
 * is_empty and wipe_session_pack define what counts as no session and how texts are erased in
 * place. EnrollUiResult writes its fields in declaration order but reads the stored form, whose
 * keys are sorted and which carries no token.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/enroll_ui_result.hpp"
#include "session/session_pack.hpp"

namespace vt::app {
namespace {

// An absent field encodes as null and an empty one as ""; quote and newline are escaped, while
// non-ASCII UTF-8 bytes are written as they are.
TEST(SessionPack, EncodesAllKeysInOrderWithNulls) {
  EXPECT_EQ(*encode_session_pack(SessionPack{}),
            "{\"device_key_b64\":null,\"device_token\":null,\"device_meta\":null,"
            "\"user_token\":null,\"origin\":null}");
  SessionPack pack;
  pack.device_token = "t\"\n";
  pack.origin = "https://h\xC3\xA9/";
  pack.user_token = "";
  EXPECT_EQ(*encode_session_pack(pack),
            "{\"device_key_b64\":null,\"device_token\":\"t\\\"\\n\",\"device_meta\":null,"
            "\"user_token\":\"\",\"origin\":\"https://h\xC3\xA9/\"}");
  EXPECT_EQ(*decode_session_pack(*encode_session_pack(pack)), pack);
}

// Surrounding whitespace and nested unknown values are accepted, an explicit null equals absence,
// and array positions follow the encoding order, with missing trailing positions left absent.
TEST(SessionPack, DecodesObjectAndArrayForms) {
  SessionPack only_token;
  only_token.device_token = "tok";
  SessionPack only_origin;
  only_origin.origin = "o";
  struct Case {
    std::string text;
    SessionPack pack;
  };
  const std::vector<Case> cases = {
      {"{}", SessionPack{}},
      {" \n{\"device_token\":\"tok\",\"extra\":{\"deep\":[1,{}]}}\t", only_token},
      {"{\"device_token\":\"tok\",\"origin\":null}", only_token},
      {"[null,\"tok\"]", only_token},
      {"[]", SessionPack{}},
      {"[null,null,null,null,\"o\"]", only_origin},
  };
  for (const auto& c : cases) {
    auto r = decode_session_pack(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.pack) << c.text;
  }
  // An unknown key does not survive a rewrite.
  EXPECT_EQ(*encode_session_pack(*decode_session_pack("{\"x\":1,\"origin\":\"o\"}")),
            "{\"device_key_b64\":null,\"device_token\":null,\"device_meta\":null,"
            "\"user_token\":null,\"origin\":\"o\"}");
}

// Keys are case-sensitive, so "Origin" is just an unknown key and the failure there is the text
// after the object.
TEST(SessionPack, DecodeErrorsCarryThePrefixAndReaderText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", "invalid type: integer `5`, expected struct SessionPack at line 1 column 1"},
      {"{\"device_token\":5}", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {"{\"origin\":\"a\",\"origin\":\"b\"}", "duplicate field `origin` at line 1 column 22"},
      {"{\"Origin\":\"a\"} x", "trailing characters at line 1 column 16"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, message] : cases) {
    auto r = decode_session_pack(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "session pack decode: " + message) << text;
  }
  // Six positions exceed the five fields; only the prefix of this message is checked.
  auto six = decode_session_pack("[null,null,null,null,null,null]");
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error().rfind("session pack decode: ", 0), 0u) << six.error();
}

// Empty means every field absent or zero length; a whitespace-only field still counts as content.
TEST(SessionPack, EmptyMeansAbsentOrZeroLength) {
  SessionPack pack;
  EXPECT_TRUE(pack.is_empty());
  pack.user_token = "";
  pack.origin = "";
  EXPECT_TRUE(pack.is_empty());
  pack.device_meta = " ";
  EXPECT_FALSE(pack.is_empty());
}

// After a wipe each text field stays engaged but empty in the same buffer, with its whole capacity
// zeroed; origin was never set and stays absent.
TEST(SessionPack, WipeZeroesEveryTextWhereItLies) {
  SessionPack pack;
  pack.device_key_b64 = std::string(43, 'k');
  pack.device_token = std::string(60, 'd');
  pack.device_meta = std::string(5, 'm'); // short enough to sit inside the string object
  pack.user_token = std::string(200, 'u');
  const std::vector<std::optional<std::string>*> fields = {&pack.device_key_b64, &pack.device_token,
                                                           &pack.device_meta, &pack.user_token};
  std::vector<std::pair<const char*, std::size_t>> buffers;
  for (auto* f : fields)
    buffers.emplace_back((*f)->data(), (*f)->capacity());

  wipe_session_pack(pack);
  std::size_t i = 0;
  for (auto* f : fields) {
    const auto [data, capacity] = buffers[i++];
    ASSERT_TRUE(f->has_value());
    EXPECT_TRUE((*f)->empty());
    // Still the same buffer, so these bytes are the ones that held the text.
    ASSERT_EQ((*f)->data(), data);
    // Compares every byte of the capacity, not just up to the old length.
    EXPECT_EQ(std::string(data, capacity), std::string(capacity, '\0')) << i;
  }
  EXPECT_FALSE(pack.origin.has_value());
}

// Initializer order: device_id, device_token, token_expires_at, profile_id, identity_id,
// enrollment_assurance, host_instance. Only a zero-length token is left out; a single space is
// written.
TEST(EnrollUiResult, WritesFieldsInOrderAndLeavesOutAnEmptyToken) {
  records::EnrollUiResult r{"d", "", "2030", "p", "i", "a", "h"};
  EXPECT_EQ(r.serialize(),
            "{\"device_id\":\"d\",\"token_expires_at\":\"2030\",\"profile_id\":\"p\","
            "\"identity_id\":\"i\",\"enrollment_assurance\":\"a\",\"host_instance\":\"h\"}");
  r.device_token = " ";
  EXPECT_EQ(r.serialize(),
            "{\"device_id\":\"d\",\"device_token\":\" \",\"token_expires_at\":\"2030\","
            "\"profile_id\":\"p\",\"identity_id\":\"i\",\"enrollment_assurance\":\"a\","
            "\"host_instance\":\"h\"}");
}

TEST(EnrollUiResult, ReadsStoredDetailsWithoutToken) {
  // The stored form: six keys in byte order, no device token.
  auto r = records::EnrollUiResult::deserialize(
      "{\"device_id\":\"d\",\"enrollment_assurance\":\"a\",\"host_instance\":\"h\","
      "\"identity_id\":\"i\",\"profile_id\":\"p\",\"token_expires_at\":\"t\"}");
  ASSERT_TRUE(r.ok()) << r.error();
  // The token, absent from the stored form, reads as an empty string.
  EXPECT_EQ(*r, (records::EnrollUiResult{"d", "", "t", "p", "i", "a", "h"}));
}

TEST(EnrollUiResult, ReaderErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"device_id\":\"d\",\"token_expires_at\":\"t\",\"profile_id\":\"p\",\"identity_id\":\"i\","
       "\"enrollment_assurance\":\"a\"}",
       "missing field `host_instance`"},
      {"{}", "missing field `device_id`"},
      {"{\"device_id\":null}", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct EnrollUiResult with 7 elements"},
      {"[\"d\"]", "invalid length 2, expected struct EnrollUiResult with 7 elements"},
      {"[\"d\",\"\",\"t\"]", "invalid length 3, expected struct EnrollUiResult with 7 elements"},
      {"true", "invalid type: boolean `true`, expected struct EnrollUiResult"},
  };
  for (const auto& [text, message] : cases) {
    auto r = records::EnrollUiResult::deserialize(text);
    ASSERT_FALSE(r.ok()) << text;
    // Only the message start is compared, plus the position text that each error carries.
    EXPECT_EQ(r.error().substr(0, message.size()), message) << r.error();
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
  // A full seven-element array supplies the token from its second position.
  auto full = records::EnrollUiResult::deserialize("[\"d\",\"k\",\"t\",\"p\",\"i\",\"a\",\"h\"]");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->device_token, "k");
}

} // namespace
} // namespace vt::app
