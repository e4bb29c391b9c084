// The session grant's two objects: the signed text and the sent body, pinned to a clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "approvals/session_grant.hpp"
#include "crypto/device_key.hpp"
#include "crypto/verdict.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

using app::SessionGrantInput;

// Pins the session grant's tool naming, its exact signed text, the sent body with its signature,
// and the edge values of the expiry clock. fixed_key hands the key generator a filler that writes
// bytes 1, 2, 3 and so on, so the same key comes out in every run. The signed text comes from
// session_grant_signing_payload, and build_signed_session_grant sends the same fields without the
// scope's profile_id and with a signature added.
crypto::DeviceKey fixed_key() {
  return crypto::generate_device_key([](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::uint8_t>(i + 1);
  });
}

// A tool holding a colon anywhere is kept as given, even a bare ":", a trailing colon or another
// plugin's prefix; otherwise the plugin and a colon are put before it.
TEST(SessionGrant, ToolNameGetsThePluginUnlessItHasAColon) {
  struct Case {
    const char *plugin, *tool, *name;
  };
  for (const Case& c :
       {Case{"github", "create_issue", "github:create_issue"},
        Case{"github", "github:create_issue", "github:create_issue"}, Case{"github", ":", ":"},
        Case{"github", "issue:", "issue:"}, Case{"gh", "other:tool", "other:tool"}}) {
    EXPECT_EQ(app::session_grant_tool_name(c.plugin, c.tool), c.name) << c.tool;
  }
}

TEST(SessionGrant, SignedTextAndSentBodyDifferOnlyInScopeAndSignature) {
  const crypto::DeviceKey key = fixed_key();
  const std::string created_at = crypto::utc_text_from_unix_seconds(1700000000);
  // Fifteen quiet minutes from 1700000000 give expires_at 1700000000 + 15 * 60 = 1700000900, and
  // the grant id joins the device id with the creation seconds.
  const SessionGrantInput in{"dev_1",        "prf_1", "Cafe\xcc\x81", "github",
                             "create_issue", 15,      1700000000,     created_at};
  // Keys come in sorted order, scope also carries profile_id, host_instance is in different bytes
  // from the input, and max_calls is 10 although the input has no such field.
  EXPECT_EQ(app::session_grant_signing_payload(in),
            R"({"created_at":"2023-11-14T22:13:20.000Z","device_id":"dev_1",)"
            R"("expires_at":1700000900,"grant_id":"grt_dev_1_1700000000",)"
            "\"host_instance\":\"Caf\xc3\xa9\",\"max_calls\":10,\"profile_id\":\"prf_1\","
            R"("scope":{"plugin":"github","profile_id":"prf_1","target_prefix":"*"},)"
            R"("tools":["github:create_issue"]})");

  json::Value sent = app::build_signed_session_grant(key, in);
  const std::string signature = sent.find("signature")->as_string();
  // An ES256 signature is 64 bytes, which unpadded base64url writes as 86 characters.
  EXPECT_EQ(signature.size(), 86u);
  EXPECT_EQ(signature, crypto::sign_b64url(key, app::session_grant_signing_payload(in)));
  EXPECT_EQ(json::write_value(sent),
            R"({"created_at":"2023-11-14T22:13:20.000Z","device_id":"dev_1",)"
            R"("expires_at":1700000900,"grant_id":"grt_dev_1_1700000000",)"
            "\"host_instance\":\"Cafe\xcc\x81\",\"max_calls\":10,\"profile_id\":\"prf_1\","
            R"("scope":{"plugin":"github","target_prefix":"*"},"signature":")" +
                signature + R"(","signature_alg":"ES256","tools":["github:create_issue"]})");

  // Back from the sent body to the signed text.
  json::Object& o = sent.as_object();
  o.erase("signature");
  o.erase("signature_alg");
  // Putting profile_id back into scope must restore the signed text, so canonical_json must also
  // give host_instance the signed bytes.
  o["scope"].as_object().emplace("profile_id", o["profile_id"]);
  EXPECT_EQ(json::canonical_json(sent), app::session_grant_signing_payload(in));
}

TEST(SessionGrant, ExpiryIsSixtyFourBitAndTheEpochClockGivesZero) {
  const std::string epoch = crypto::utc_text_from_unix_seconds(0);
  EXPECT_EQ(epoch, "1970-01-01T00:00:00.000Z");
  const SessionGrantInput early{"d", "p", "h", "pl", "t", 4294967295u, 0, epoch};
  const json::Value sent = app::build_signed_session_grant(fixed_key(), early);
  // 4294967295 minutes times 60 is 257698037700 seconds, which needs 64 bits; created at 0, that
  // is the whole expiry.
  EXPECT_EQ(*sent.find("expires_at"), json::Value(std::uint64_t{4294967295u} * 60));
  EXPECT_EQ(sent.find("grant_id")->as_string(), "grt_d_0");
  EXPECT_EQ(sent.find("created_at")->as_string(), epoch);

  // 253402300799 + 257698037700 = 511100338499.
  const SessionGrantInput late{"d", "p", "h", "pl", "t", 4294967295u, 253402300799, epoch};
  EXPECT_NE(app::session_grant_signing_payload(late).find("\"expires_at\":511100338499,"),
            std::string::npos);
}

TEST(SessionGrant, EmptyPluginOrToolSendsNothing) {
  // The origin has no server behind it: reaching the network would fail differently.
  for (auto [plugin, tool] : {std::pair{"", "t"}, std::pair{"p", ""}}) {
    auto r = app::arm_session_grant("http://127.0.0.1:1", "dt", fixed_key(), "d", "p", "h", plugin,
                                    tool, 15);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "plugin/tool required for session grant");
  }
}

} // namespace
} // namespace vt
