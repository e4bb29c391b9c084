/*
 * Tests the device-enrollment records. The request writer leaves out fields that are nullopt but
 * still writes empty strings. The response reader accepts either an object or a positional array
 * and converts the result to an EnrollUiResult. Stored device metadata drops the token and writes
 * its keys in sorted order, and EnrollUiResult reads that text back with an empty token. The
 * EnrollUiResult writer leaves out the token key only when the token is empty, and its reader
 * refuses a list of inputs whose error messages are checked by prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/device_enroll.hpp"
#include "records/enroll_ui_result.hpp"
#include "json/record.hpp"

namespace {

using vt::records::DeviceEnrollRequest;
using vt::records::DeviceEnrollResponse;
using vt::records::EnrollUiResult;

TEST(DeviceEnrollRecords, RequestWritesSixKeysInOrder) {
  // The empty label is still written as "device_label":"". Only nullopt fields are dropped, as
  // `bare` shows: three nullopts give three keys.
  DeviceEnrollRequest req{"spki", "sig", "", "macos", "password_totp", false};
  EXPECT_EQ(req.serialize(), R"({"public_key_spki_b64":"spki","pop_signature":"sig",)"
                             R"("device_label":"","platform":"macos","step_up":"password_totp",)"
                             R"("enclave_backed":false})");
  DeviceEnrollRequest bare{"k", "s", std::nullopt, std::nullopt, std::nullopt, true};
  EXPECT_EQ(bare.serialize(),
            R"({"public_key_spki_b64":"k","pop_signature":"s","enclave_backed":true})");
}

TEST(DeviceEnrollRecords, ResponseNeedsEverySevenTexts) {
  const std::string full = R"({"device_id":"d","device_token":"t","token_expires_at":"e",)"
                           R"("profile_id":"p","identity_id":"i","enrollment_assurance":"a",)"
                           R"("host_instance":"h","extra":1})";
  // The unknown key "extra" is ignored rather than refused.
  auto r = DeviceEnrollResponse::deserialize(full);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to_ui_result(), (EnrollUiResult{"d", "t", "e", "p", "i", "a", "h"}));

  auto no_token = DeviceEnrollResponse::deserialize(
      R"({"device_id":"d","token_expires_at":"e","profile_id":"p","identity_id":"i",)"
      R"("enrollment_assurance":"a","host_instance":"h"})");
  ASSERT_FALSE(no_token.ok());
  // rfind(message, 0) == 0 checks that the error starts with the message, so any position text
  // after it does not matter.
  EXPECT_EQ(no_token.error().rfind("missing field `device_token`", 0), 0u) << no_token.error();

  auto null_value = DeviceEnrollResponse::deserialize(
      R"({"device_id":null,"device_token":"t","token_expires_at":"e","profile_id":"p",)"
      R"("identity_id":"i","enrollment_assurance":"a","host_instance":"h"})");
  ASSERT_FALSE(null_value.ok());
  EXPECT_EQ(null_value.error().rfind("invalid type: null, expected a string", 0), 0u);

  // In the positional form, array elements fill fields in declaration order. Three elements are
  // too few for the seven required texts.
  auto short_array = DeviceEnrollResponse::deserialize(R"(["d","t","e"])");
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error().rfind(
                "invalid length 3, expected struct DeviceEnrollResponse with 7 elements", 0),
            0u)
      << short_array.error();
  // An empty token in array form is accepted. Only a missing or null text is refused.
  auto as_array = DeviceEnrollResponse::deserialize(R"(["d","","e","p","i","a","h"])");
  ASSERT_TRUE(as_array.ok()) << as_array.error();
  EXPECT_EQ(as_array->device_token, "");
}

TEST(DeviceEnrollRecords, StoredDetailsAreSortedAndReadBackWithoutToken) {
  const DeviceEnrollResponse answer{
      "dev-1", "tok", "2030-01-01T00:00:00Z", "prof", "id \"1\"", "password_totp", "host"};
  const std::string meta = answer.stored_device_meta();
  // The keys are sorted alphabetically and device_token is absent, unlike the response's own field
  // order.
  EXPECT_EQ(meta, R"({"device_id":"dev-1","enrollment_assurance":"password_totp",)"
                  R"("host_instance":"host","identity_id":"id \"1\"","profile_id":"prof",)"
                  R"("token_expires_at":"2030-01-01T00:00:00Z"})");
  auto back = EnrollUiResult::deserialize(meta);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->device_token, "");
  // Written back in field order. There is no device_token key because the token read back as
  // empty.
  EXPECT_EQ(back->serialize(), R"({"device_id":"dev-1","token_expires_at":"2030-01-01T00:00:00Z",)"
                               R"("profile_id":"prof","identity_id":"id \"1\"",)"
                               R"("enrollment_assurance":"password_totp","host_instance":"host"})");
}

TEST(DeviceEnrollRecords, UiResultReadingAndTheTokenKey) {
  // Only an empty token is left out; a token of spaces is written.
  EnrollUiResult spaced{"d", " ", "e", "p", "i", "a", "h"};
  EXPECT_EQ(spaced.serialize(), R"({"device_id":"d","device_token":" ","token_expires_at":"e",)"
                                R"("profile_id":"p","identity_id":"i",)"
                                R"("enrollment_assurance":"a","host_instance":"h"})");

  // Each pair is an input and the prefix its error must start with. The second input shows that
  // device_token may be missing while token_expires_at may not.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{}", "missing field `device_id`"},
      {R"({"host_instance":"h","device_id":"d"})", "missing field `token_expires_at`"},
      {R"({"device_id":"d","device_token":null})", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct EnrollUiResult with 7 elements"},
      // One element leaves the token empty, and then the expiry is missing.
      {R"(["d"])", "invalid length 2, expected struct EnrollUiResult with 7 elements"},
      {R"(["d","t"])", "invalid length 2, expected struct EnrollUiResult with 7 elements"},
      {R"(["d","t","e","p","i","a"])",
       "invalid length 6, expected struct EnrollUiResult with 7 elements"},
  };
  for (const auto &[text, message] : refused) {
    auto r = EnrollUiResult::deserialize(text);
    ASSERT_FALSE(r.ok()) << text;
    // The same prefix check as above, with the input and full error printed on failure.
    EXPECT_EQ(r.error().rfind(message, 0), 0u) << text << ": " << r.error();
  }
}

} // namespace
