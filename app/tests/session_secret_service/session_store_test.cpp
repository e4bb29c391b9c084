#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "encoding/base64url.hpp"
#include "keychain/keychain.hpp"
#include "scripted_secret_service.hpp"
#include "session/session_cache.hpp"
#include "session/session_commands.hpp"
#include "session/session_pack.hpp"

namespace vt::app {
namespace {

using keychain::ACTIVE_SESSION_SLOT;
using keychain::LEGACY_SESSION_SLOTS;

constexpr const char* kMeta =
    "{\"device_id\":\"dev-1\",\"enrollment_assurance\":\"a1\",\"host_instance\":\"h1\","
    "\"identity_id\":\"id-1\",\"profile_id\":\"p1\",\"token_expires_at\":\"2030-01-01\"}";
const std::string kNoAccess =
    ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

std::string key_text() { return encoding::base64url_encode(std::vector<std::uint8_t>(32, 0x07)); }

// The five older slots' values, in their order.
std::vector<std::string> legacy_values() {
  return {key_text(), "old-device-token", kMeta, "old-user-token", "https://old.example"};
}

std::optional<std::string> slot(std::string_view name) {
  auto r = keychain::keychain_get(name);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::nullopt;
}

// An install from before the active slot, signed out by switching to an identity it never
// saved; the next start must not bring the old session back from the older slots.
TEST(SessionOnGnomeKeyring, SignOutBySwitchingLastsIntoTheNextStart) {
  const char* start = std::getenv("VANTREL_SESSION_START");
  if (start == nullptr)
    GTEST_SKIP() << "runs as two starts (two_starts.sh)";
  if (std::string(start) == "first") {
    for (std::size_t i = 0; i < LEGACY_SESSION_SLOTS.size(); ++i)
      ASSERT_TRUE(keychain::keychain_set(LEGACY_SESSION_SLOTS[i], legacy_values()[i]).ok());
    ASSERT_TRUE(
        keychain::keychain_set("identity-session-v1::saved", "{\"origin\":\"https://s\"}").ok());
    ASSERT_TRUE(keychain::keychain_set("device-token::saved", "older per-identity").ok());

    auto before = load_session(); // migrates the older slots
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_TRUE(before->has_device_token);
    EXPECT_EQ(before->origin, "https://old.example");

    ASSERT_TRUE(identity_activate_cmd("never-saved").ok());
    auto after = load_session();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_FALSE(after->has_device_token);
    return;
  }
  auto status = load_session();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(status->has_device_key);
  EXPECT_FALSE(status->has_device_token);
  EXPECT_FALSE(status->has_user_token);
  EXPECT_EQ(status->origin, std::nullopt);
  EXPECT_FALSE(status->device.has_value());
  EXPECT_EQ(slot(ACTIVE_SESSION_SLOT), std::nullopt);
  for (auto legacy : LEGACY_SESSION_SLOTS)
    EXPECT_EQ(slot(legacy), std::nullopt) << legacy;
  EXPECT_EQ(slot("identity-session-v1::saved"), "{\"origin\":\"https://s\"}");
  EXPECT_EQ(slot("device-token::saved"), "older per-identity");
}

// A refused unlock is an error of the load, not an empty session: it asks once, reads none of
// the older slots, and the next command asks again.
TEST(SessionOnScriptedProvider, RefusedUnlockFailsTheLoadAndAsksOnce) {
  if (std::getenv("VANTREL_SCRIPTED_SECRETS") == nullptr)
    GTEST_SKIP() << "needs the scripted provider";
  SessionPack pack;
  pack.device_token = "active-token";
  pack.origin = "https://active.example";
  const std::string error = "keychain get active-session-v1" + kNoAccess;
  for (const char* flavour : {"hide", "expose"}) {
    SCOPED_TRACE(flavour);
    vt::testing::ScriptedSecrets secrets;
    secrets.reset();
    secrets.configure(flavour, "dismiss");
    secrets.seed(ACTIVE_SESSION_SLOT, *encode_session_pack(pack));
    for (std::size_t i = 0; i < LEGACY_SESSION_SLOTS.size(); ++i)
      secrets.seed(LEGACY_SESSION_SLOTS[i], legacy_values()[i]);
    secrets.set_locked(true);
    reset_session_cache_for_testing();

    auto first = load_session();
    EXPECT_EQ(first.ok() ? "ok" : first.error(), error);
    EXPECT_EQ(secrets.unlock_requests(), 1u);
    auto second = load_session();
    EXPECT_EQ(second.ok() ? "ok" : second.error(), error);
    EXPECT_EQ(secrets.unlock_requests(), 2u);

    secrets.configure(flavour, "accept");
    auto opened = load_session();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->has_device_token);
    EXPECT_EQ(opened->origin, "https://active.example");
    EXPECT_EQ(secrets.unlock_requests(), 3u);
  }
}

} // namespace
} // namespace vt::app
