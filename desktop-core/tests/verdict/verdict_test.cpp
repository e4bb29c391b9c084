/*
 * Checks how a device key signs a verdict. build_verdict_signing_payload gives the canonical JSON
 * text that is signed; build_signed_verdict gives the body sent, which adds signature and
 * signature_alg. The tests pin where the two differ (an absent reason, the composed form of
 * strings) and that signing repeats for the same key and input. The file also checks the UTC text
 * writer on calendar edges and the shape of the current time.
 */
#include "crypto/verdict.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/device_key.hpp"
#include "json/canonical.hpp"

namespace {

using vt::crypto::build_signed_verdict;
using vt::crypto::build_verdict_signing_payload;
using vt::crypto::DeviceKey;
using vt::crypto::utc_text_from_unix_seconds;
using vt::crypto::VerdictInput;

// Uses a fixed private scalar so signatures repeat between runs: byte i is i*11+3 modulo 256,
// giving 3, 14, 25, up to 88 at i=31. EXPECT_TRUE is used because ASSERT_* needs a void return.
DeviceKey test_key() {
  std::vector<std::uint8_t> d(32);
  for (std::size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<std::uint8_t>(i * 11 + 3);
  auto key = vt::crypto::signing_key_from_bytes(d);
  EXPECT_TRUE(key.ok());
  return std::move(key).value();
}

// Leaves denied and reason at their defaults; the first test shows these sign as approved with a
// null reason.
VerdictInput sample_input() {
  VerdictInput in;
  in.request_id = "req_1";
  in.payload_hash = "sha256:ab";
  in.device_id = "dev_1";
  in.profile_id = "prf_1";
  in.host_instance = "host-a";
  in.nonce = "n-1";
  in.verdict_id = "vrd_req_1";
  in.decided_at = "2025-03-04T05:06:07.000Z";
  return in;
}

// The signed text back from a sent body: drop the signature, put an absent reason back as null.
std::string signed_text_of(const vt::json::Value &body) {
  vt::json::Object o = body.as_object();
  o.erase("signature");
  o.erase("signature_alg");
  o.emplace("reason", nullptr);
  return vt::json::canonical_json(vt::json::Value(std::move(o)));
}

TEST(SignedVerdict, AbsentReasonIsNullInTheSignedTextAndMissingInTheBody) {
  const DeviceKey key = test_key();
  const VerdictInput in = sample_input();
  const std::string text = build_verdict_signing_payload(in);
  // The canonical text orders keys by byte, has no spaces, and writes reason as null when unset.
  // It includes schema_version 2 and decision, though sample_input sets neither.
  EXPECT_EQ(text, "{\"decided_at\":\"2025-03-04T05:06:07.000Z\",\"decision\":\"approved\","
                  "\"device_id\":\"dev_1\",\"host_instance\":\"host-a\",\"nonce\":\"n-1\","
                  "\"payload_hash\":\"sha256:ab\",\"profile_id\":\"prf_1\",\"reason\":null,"
                  "\"request_id\":\"req_1\",\"schema_version\":2,\"verdict_id\":\"vrd_req_1\"}");

  const vt::json::Value body = build_signed_verdict(key, in);
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body.find("reason"), nullptr);
  // 12 is the 11 keys of the signed text, less the absent reason, plus signature and
  // signature_alg.
  EXPECT_EQ(body.as_object().size(), 12u);
  const vt::json::Value *version = body.find("schema_version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(*version, vt::json::Value(2));
  EXPECT_EQ(body.find("signature_alg")->as_string(), "ES256");
  const std::string &signature = body.find("signature")->as_string();
  // 86 characters is the unpadded base64url length of 64 bytes: 21 full groups give 84, and the
  // last byte gives 2 more.
  EXPECT_EQ(signature.size(), 86u);
  EXPECT_EQ(signature.find('='), std::string::npos);
  EXPECT_EQ(signature, vt::crypto::sign_b64url(key, text));
  EXPECT_EQ(signed_text_of(body), text);

  // Same key and input: same signature and body.
  EXPECT_EQ(build_signed_verdict(key, in), body);
}

TEST(SignedVerdict, PresentReasonIsAStringInBoth) {
  const DeviceKey key = test_key();
  VerdictInput in = sample_input();
  in.reason = "looks fine";
  const std::string text = build_verdict_signing_payload(in);
  // A present reason sits between profile_id and request_id, where canonical key order puts it.
  EXPECT_NE(text.find("\"profile_id\":\"prf_1\",\"reason\":\"looks fine\",\"request_id\""),
            std::string::npos);
  const vt::json::Value body = build_signed_verdict(key, in);
  ASSERT_NE(body.find("reason"), nullptr);
  EXPECT_EQ(body.find("reason")->as_string(), "looks fine");
  vt::json::Object o = body.as_object();
  o.erase("signature");
  o.erase("signature_alg");
  EXPECT_EQ(vt::json::canonical_json(vt::json::Value(std::move(o))), text);
}

TEST(SignedVerdict, DecisionWordFollowsDenied) {
  const DeviceKey key = test_key();
  VerdictInput in = sample_input();
  for (const bool denied : {false, true}) {
    in.denied = denied;
    const char *want = denied ? "denied" : "approved";
    EXPECT_NE(build_verdict_signing_payload(in).find(std::string("\"decision\":\"") + want + "\""),
              std::string::npos);
    EXPECT_EQ(build_signed_verdict(key, in).find("decision")->as_string(), want);
  }
}

TEST(SignedVerdict, OnlyTheSignedTextIsNormalised) {
  const DeviceKey key = test_key();
  VerdictInput in = sample_input();
  in.host_instance = "caf"
                     "e\xCC\x81"; // decomposed accent
  // An empty payload_hash stays an empty string in both the text and the body; it is not dropped
  // like an absent reason.
  in.payload_hash = "";
  const std::string text = build_verdict_signing_payload(in);
  // The signed text composes the decomposed accent while the body keeps the bytes as given.
  // signed_text_of re-canonicalises that body and must still match, so canonical_json itself does
  // the composing.
  EXPECT_NE(text.find("\"host_instance\":\"caf\xC3\xA9\""), std::string::npos);
  EXPECT_NE(text.find("\"payload_hash\":\"\""), std::string::npos);
  const vt::json::Value body = build_signed_verdict(key, in);
  EXPECT_EQ(body.find("host_instance")->as_string(), "cafe\xCC\x81");
  EXPECT_EQ(body.find("payload_hash")->as_string(), "");
  EXPECT_EQ(body.find("signature")->as_string(), vt::crypto::sign_b64url(key, text));
  EXPECT_EQ(signed_text_of(body), text);
}

// The cases cross the end of the first day and a leap day in a year divisible by 400. They also
// cover the skipped leap day of a century year not divisible by 400, and the step to a five-digit
// year, written in full.
TEST(UtcText, WritesTheProlepticGregorianDate) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {86399, "1970-01-01T23:59:59.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"},
      {951868799, "2000-02-29T23:59:59.000Z"},
      {951868800, "2000-03-01T00:00:00.000Z"},
      {1735648496, "2024-12-31T12:34:56.000Z"},
      {4102444800, "2100-01-01T00:00:00.000Z"},
      {4107542399, "2100-02-28T23:59:59.000Z"},
      {4107542400, "2100-03-01T00:00:00.000Z"},
      {253402300799, "9999-12-31T23:59:59.000Z"},
      {253402300800, "10000-01-01T00:00:00.000Z"},
      {253407398400, "10000-02-29T00:00:00.000Z"},
  };
  for (const auto &[seconds, want] : cases) {
    EXPECT_EQ(utc_text_from_unix_seconds(seconds), want) << seconds;
  }
}

TEST(UtcText, NowHasTheFixedShape) {
  const std::string now = vt::crypto::utc_now_text();
  ASSERT_EQ(now.size(), 24u);
  EXPECT_GE(now.substr(0, 4), "2024");
  // Positions 4, 7 and 10 and the tail from 19 fix the 24-character YYYY-MM-DDTHH:MM:SS.000Z
  // layout. The year check compares text, which holds for four-digit years.
  for (const std::size_t i : {4, 7})
    EXPECT_EQ(now[i], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.substr(19), ".000Z");
}

} // namespace
