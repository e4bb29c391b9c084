/*
 * Tests the session commands against an in-memory credential store. load_session reports which
 * parts of the stored active pack are present, without returning secrets. clear_session and
 * identity_activate_cmd sign out or switch sessions by changing the active slot and the
 * process-wide session cache together. identity_snapshot_cmd copies the cached pack into a
 * per-identity slot, and identity_delete_cmd removes that slot and its older per-identity slots
 * without touching the cache. Cases that loop call SetUp again so each iteration starts over, and
 * several checks use the store's read and remove counts to show whether the cache or the store
 * answered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "encoding/base64url.hpp"
#include "memory_store_fixture.hpp"
#include "secret_traces.hpp"
#include "session/session_cache.hpp"
#include "session/session_commands.hpp"

namespace vt::app {
namespace {

using keychain::ACTIVE_SESSION_SLOT;
using keychain::LEGACY_SESSION_SLOTS;
using Op = keychain::MemoryCredentialManager::Op;

// Stored device details with their keys in byte order; load_session writes them back out in the
// record's own field order, as the presence test's expected JSON shows.
constexpr const char* kMeta =
    "{\"device_id\":\"dev-1\",\"enrollment_assurance\":\"a1\",\"host_instance\":\"h1\","
    "\"identity_id\":\"id-1\",\"profile_id\":\"p1\",\"token_expires_at\":\"2030-01-01\"}";

// Fills all five fields; the tag goes into both tokens and the origin, so tests can tell packs
// apart and search output for "token-<tag>".
SessionPack full_pack(const std::string& tag) {
  SessionPack pack;
  pack.device_key_b64 = encoding::base64url_encode(std::vector<std::uint8_t>(32, 0x07));
  pack.device_token = "device-token-" + tag;
  pack.device_meta = kMeta;
  pack.user_token = "user-token-" + tag;
  pack.origin = "https://" + tag + ".example";
  return pack;
}

class SessionCommandsTest : public testing::MemoryStoreTest {
protected:
  // Writes the active slot directly, bypassing the cache, so the next command still loads the pack
  // from the store.
  void put_active(const SessionPack& pack) { put(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)); }
  // Copies the cache under its lock; a cleared or signed-out cache compares equal to an engaged
  // empty SessionPack, not to nullopt.
  std::optional<SessionPack> cached() {
    auto guard = init_session_cache().lock();
    return *guard;
  }
};

// With no active slot, every presence flag is false and both device and origin are null.
TEST_F(SessionCommandsTest, LoadSessionWithNothingStored) {
  auto status = load_session();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->serialize(),
            "{\"device\":null,\"has_device_key\":false,\"has_device_token\":false,"
            "\"has_user_token\":false,\"origin\":null}");
}

// The origin comes back verbatim, spaces included; "token-a" matches both device-token-a and
// user-token-a, so one search covers both tokens.
TEST_F(SessionCommandsTest, LoadSessionTellsPresenceButNoSecret) {
  SessionPack pack = full_pack("a");
  pack.origin = " https://a.example ";
  put_active(pack);
  auto status = load_session();
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string json = status->serialize();
  EXPECT_EQ(json, "{\"device\":{\"device_id\":\"dev-1\",\"token_expires_at\":\"2030-01-01\","
                  "\"profile_id\":\"p1\",\"identity_id\":\"id-1\",\"enrollment_assurance\":\"a1\","
                  "\"host_instance\":\"h1\"},\"has_device_key\":true,\"has_device_token\":true,"
                  "\"has_user_token\":true,\"origin\":\" https://a.example \"}");
  EXPECT_EQ(json.find("token-a"), std::string::npos);
  EXPECT_EQ(json.find(*pack.device_key_b64), std::string::npos);
}

// Each case stores a pack with a single bad field; a whitespace-only meta counts as no device
// rather than an error, while a bad key or incomplete meta fails with its own prefix.
TEST_F(SessionCommandsTest, LoadSessionFailures) {
  struct Case {
    SessionPack pack;
    std::string error; // empty: succeeds with device null
  };
  SessionPack bad_key;
  bad_key.device_key_b64 = "not base64!";
  SessionPack blank_meta;
  blank_meta.device_meta = " \n ";
  SessionPack no_host;
  no_host.device_meta = "{\"device_id\":\"d\",\"enrollment_assurance\":\"a\",\"identity_id\":\"i\","
                        "\"profile_id\":\"p\",\"token_expires_at\":\"t\"}";
  const std::vector<Case> cases = {
      {bad_key, "keychain key b64: Invalid symbol 32, offset 3."},
      {blank_meta, ""},
      {no_host, "meta decode: missing field `host_instance` at line 1 column 102"},
  };
  for (const auto& c : cases) {
    SetUp();
    put_active(c.pack);
    auto status = load_session();
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_FALSE(status->device.has_value());
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
    }
  }
  // Clearing the session is the way out of a broken stored key.
  SetUp();
  put_active(bad_key);
  ASSERT_FALSE(load_session().ok());
  ASSERT_TRUE(clear_session().ok());
  EXPECT_TRUE(load_session().ok());
}

// Only the unscoped slots go: the active slot and each older slot, while per-identity slots of
// either naming scheme stay.
TEST_F(SessionCommandsTest, ClearSessionDeletesActiveAndOlderSlotsOnly) {
  put_active(full_pack("a"));
  for (auto slot : LEGACY_SESSION_SLOTS)
    put(slot, "old");
  put("identity-session-v1::a", *encode_session_pack(full_pack("a")));
  put("device-token::a", "old per-identity");
  // Loads the cache first, so the test shows that clearing also empties an already loaded cache.
  ASSERT_TRUE(ensure_session_cache().ok());

  ASSERT_TRUE(clear_session().ok());
  EXPECT_FALSE(has(ACTIVE_SESSION_SLOT));
  for (auto slot : LEGACY_SESSION_SLOTS)
    EXPECT_FALSE(has(slot)) << slot;
  EXPECT_TRUE(has("identity-session-v1::a"));
  EXPECT_TRUE(has("device-token::a"));
  EXPECT_EQ(cached(), SessionPack{});
}

// Every delete is tried and the cache is empty for this run whatever the store did; a slot
// left behind would sign the next start in again, so the first one is the command's error.
TEST_F(SessionCommandsTest, ClearSessionReportsTheFirstSlotLeftBehind) {
  const std::string no_access =
      ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
  struct Case {
    std::vector<std::string_view> failing;
    std::string error; // empty: success
  };
  // Deletes run in the order of the first case's list, and the error names the earliest failing
  // slot: with device-token and host-origin failing, device-token is reported.
  const std::vector<Case> cases = {
      {{ACTIVE_SESSION_SLOT, "device-p256-key", "device-token", "device-meta-json",
        "user-plane-token", "host-origin"},
       "keychain delete active-session-v1" + no_access},
      {{"device-token", "host-origin"}, "keychain delete device-token" + no_access},
      {{"host-origin"}, "keychain delete host-origin" + no_access},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    put_active(full_pack("a"));
    put("device-token", "old"); // the other older slots are missing, which is no failure
    for (auto slot : c.failing)
      fail(slot, 1312);
    auto cleared = clear_session();
    EXPECT_EQ(cleared.ok() ? "" : cleared.error(), c.error);
    // Six removes every time: the active slot plus each older slot, whether or not an earlier one
    // failed.
    EXPECT_EQ(store->remove_count(), 6u);
    // The cache is loaded and empty, so the store is not asked again in this process.
    auto status = load_session();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_FALSE(status->has_device_token);
    EXPECT_EQ(store->read_count(), 0u);
  }
}

// Every command that takes the cache lock returns the poison error and leaves the store as it was:
// the active slot survives the clear, and the snapshot writes nothing.
TEST_F(SessionCommandsTest, PoisonedLockStopsEveryCommand) {
  put_active(full_pack("a"));
  put("identity-session-v1::b", *encode_session_pack(full_pack("b")));
  init_session_cache().poison();
  const std::string poisoned = "keychain cache lock poisoned";
  EXPECT_EQ(load_session().error(), poisoned);
  EXPECT_EQ(clear_session().error(), poisoned);
  EXPECT_TRUE(has(ACTIVE_SESSION_SLOT));
  EXPECT_EQ(identity_snapshot_cmd("a").error(), poisoned);
  EXPECT_FALSE(has("identity-session-v1::a"));
  // Activation takes the lock before it changes the store.
  EXPECT_EQ(identity_activate_cmd("b").error(), poisoned);
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), *encode_session_pack(full_pack("a")));
  // Deleting an identity does not touch the cache.
  EXPECT_TRUE(identity_delete_cmd("b").ok());
}

// The id is trimmed before it names the slot. The saved copy is the normalised encoding, so the
// unknown key is dropped, yet the active slot itself is not rewritten.
TEST_F(SessionCommandsTest, SnapshotSavesTheActivePackUnderTheTrimmedId) {
  SessionPack pack = full_pack("a");
  put(ACTIVE_SESSION_SLOT, "{\"unknown\":true,\"origin\":\"https://a\"}");
  ASSERT_TRUE(identity_snapshot_cmd("  alice@example  ").ok());
  SessionPack expected;
  expected.origin = "https://a";
  EXPECT_EQ(stored("identity-session-v1::alice@example"), *encode_session_pack(expected));
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), "{\"unknown\":true,\"origin\":\"https://a\"}");
}

// An empty pack deletes the identity slot instead of writing one; a slot that never existed is no
// error.
TEST_F(SessionCommandsTest, SnapshotOfTheEmptyPackDeletesTheIdentitySlot) {
  ASSERT_TRUE(identity_snapshot_cmd("nobody").ok()); // slot never existed
  put("identity-session-v1::a", "saved");
  ASSERT_TRUE(identity_snapshot_cmd("a").ok());
  EXPECT_FALSE(has("identity-session-v1::a"));
}

// Empty, blank, "::" and "/" ids are rejected only after the cache loads; so the cache ends up
// engaged, and a failing active read is reported even when the id is invalid.
TEST_F(SessionCommandsTest, SnapshotChecksTheIdAfterLoadingTheCache) {
  for (const std::string id : {"", "  ", "a::b", "a/b"}) {
    SetUp();
    EXPECT_EQ(identity_snapshot_cmd(id).error(), "invalid identity id for keychain slot");
    EXPECT_EQ(cached(), SessionPack{});
  }
  SetUp();
  fail(ACTIVE_SESSION_SLOT, 1312);
  EXPECT_EQ(identity_snapshot_cmd("a::b").error().rfind("keychain get active-session-v1: ", 0), 0u);
}

// The memory store enforces the platform's length limit on the stored text, so the write fails and
// no identity slot is left.
TEST_F(SessionCommandsTest, SnapshotOfAPackTooLongForTheStoreFails) {
  SessionPack pack;
  pack.user_token = std::string(1250, 't');
  {
    auto guard = init_session_cache().lock();
    *guard = pack; // as an enrolment whose store write failed leaves it
  }
  EXPECT_EQ(identity_snapshot_cmd("a").error(),
            "keychain set identity-session-v1::a: Attribute 'password encoded as UTF-16' is "
            "longer than platform limit of 2560 chars");
  EXPECT_FALSE(has("identity-session-v1::a"));
}

// The saved pack is decoded and re-encoded, so "extra" is dropped from both the active slot and
// the cache; the identity slot itself stays as saved.
TEST_F(SessionCommandsTest, ActivateReplacesStoreAndCacheWithTheNormalisedPack) {
  put_active(full_pack("a"));
  put("identity-session-v1::b", "{\"origin\":\"https://b\",\"extra\":[1]}");
  ASSERT_TRUE(identity_activate_cmd(" b ").ok());
  SessionPack expected;
  expected.origin = "https://b";
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), *encode_session_pack(expected));
  EXPECT_EQ(cached(), expected);
  EXPECT_TRUE(has("identity-session-v1::b"));
  EXPECT_EQ(*stored_origin(), "https://b");
}

// An id with no saved slot means no session: the active slot is deleted and the cache emptied.
TEST_F(SessionCommandsTest, ActivateOfAnUnsavedIdSignsTheDeviceOut) {
  put_active(full_pack("a"));
  ASSERT_TRUE(ensure_session_cache().ok());
  ASSERT_TRUE(identity_activate_cmd("never-saved").ok());
  EXPECT_FALSE(has(ACTIVE_SESSION_SLOT));
  EXPECT_EQ(cached(), SessionPack{});
}

// On an upgraded install the older slots would bring the session back at the next start.
TEST_F(SessionCommandsTest, SigningOutBySwitchingAlsoDropsTheOlderSlots) {
  for (auto slot : LEGACY_SESSION_SLOTS)
    put(slot, "old");
  put("identity-session-v1::a", *encode_session_pack(full_pack("a")));
  put("device-token::a", "old per-identity");
  ASSERT_TRUE(identity_activate_cmd("never-saved").ok());
  for (auto slot : LEGACY_SESSION_SLOTS)
    EXPECT_FALSE(has(slot)) << slot;
  EXPECT_TRUE(has("identity-session-v1::a"));
  EXPECT_TRUE(has("device-token::a"));

  // A next process finds nothing to migrate.
  reset_session_cache_for_testing();
  auto status = load_session();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(status->has_device_token);
  EXPECT_EQ(status->origin, std::nullopt);

  // An older slot the sign-out could not delete is its error; the run is signed out anyway.
  for (auto slot : LEGACY_SESSION_SLOTS)
    put(slot, "old");
  // Both failing slots are older ones; the error names user-plane-token because it is deleted
  // before host-origin, and the deletes before it still happened.
  fail("user-plane-token", 1312, Op::Remove);
  fail("host-origin", 1312, Op::Remove);
  put_active(full_pack("a"));
  auto partly = identity_activate_cmd("never-saved");
  EXPECT_EQ(partly.ok() ? "ok" : partly.error(),
            "keychain delete user-plane-token: Couldn't access platform secure storage: "
            "Windows ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_FALSE(has(ACTIVE_SESSION_SLOT));
  EXPECT_FALSE(has("device-token"));
  EXPECT_TRUE(has("user-plane-token"));
  EXPECT_EQ(cached(), SessionPack{});
  store->clear_failures();

  // Switching to a saved session keeps them, as does a failed sign-out.
  for (auto slot : LEGACY_SESSION_SLOTS)
    put(slot, "old");
  // Activating a saved identity rewrites the active slot and leaves older slots alone.
  ASSERT_TRUE(identity_activate_cmd("a").ok());
  // The active slot's delete fails first, and the older slots are not touched after it.
  fail(ACTIVE_SESSION_SLOT, 1312, Op::Remove);
  EXPECT_FALSE(identity_activate_cmd("never-saved").ok());
  for (auto slot : LEGACY_SESSION_SLOTS)
    EXPECT_TRUE(has(slot)) << slot;
}

// A decode error, a failed write and an invalid id each leave the active slot and the cache
// exactly as loaded.
TEST_F(SessionCommandsTest, ActivateFailuresChangeNothing) {
  put_active(full_pack("a"));
  ASSERT_TRUE(ensure_session_cache().ok());
  const std::string active = *stored(ACTIVE_SESSION_SLOT);

  put("identity-session-v1::bad", "{oops");
  auto bad = identity_activate_cmd("bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("session pack decode: ", 0), 0u) << bad.error();

  put("identity-session-v1::b", *encode_session_pack(full_pack("b")));
  fail(ACTIVE_SESSION_SLOT, 1312, Op::Write);
  EXPECT_EQ(identity_activate_cmd("b").error().rfind("keychain set active-session-v1: ", 0), 0u);

  EXPECT_EQ(identity_activate_cmd("a/b").error(), "invalid identity id for keychain slot");
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), active);
  EXPECT_EQ(cached(), full_pack("a"));
}

// A store whose first write of the active slot lets another thread store an enrolment, as a
// sign-in finishing on a worker would, and waits a moment for it.
class EnrolmentDuringWrite : public keychain::MemoryCredentialManager {
public:
  // On the first active-slot write, starts a worker that takes the cache lock, stores an enrolled
  // pack in cache and store, then waits up to 500 ms for it. If activation still holds the lock,
  // the worker blocks and the wait just times out, so the enrolment lands afterwards.
  std::uint32_t write(const keychain::CredentialRecord& record) override {
    const std::uint32_t code = MemoryCredentialManager::write(record);
    // joinable() keeps this to one worker: the worker's own keychain_set writes the active slot
    // through this same method.
    if (record.user_name == ACTIVE_SESSION_SLOT && !worker.joinable()) {
      worker = std::thread([this] {
        auto guard = init_session_cache().lock();
        *guard = full_pack("enrolled");
        ASSERT_TRUE(keychain::keychain_set(*this, ACTIVE_SESSION_SLOT,
                                           *encode_session_pack(full_pack("enrolled")))
                        .ok());
        stored_enrolment.set_value();
      });
      (void)stored_enrolment.get_future().wait_for(std::chrono::milliseconds(500));
    }
    return code;
  }
  // Joined by the test before it reads the store.
  std::thread worker;
  // Set once the worker's store write has succeeded.
  std::promise<void> stored_enrolment;
};

// An identity switch and an enrolment at the same time: whichever comes last, the store and the
// cache hold the same session.
TEST_F(SessionCommandsTest, ActivateAndAnEnrolmentLeaveStoreAndCacheAlike) {
  // Commands use this store from here on, so activation's active-slot write triggers the racing
  // enrolment.
  auto racing = std::make_shared<EnrolmentDuringWrite>();
  keychain::set_credential_manager(racing);
  ASSERT_TRUE(keychain::keychain_set(*racing, "identity-session-v1::b",
                                     *encode_session_pack(full_pack("b")))
                  .ok());
  ASSERT_TRUE(identity_activate_cmd("b").ok());
  // Joining first ensures the enrolment has finished before store and cache are compared.
  racing->worker.join();
  auto in_store = keychain::keychain_get(*racing, ACTIVE_SESSION_SLOT);
  ASSERT_TRUE(in_store.ok() && in_store->has_value());
  EXPECT_EQ(*decode_session_pack(**in_store), cached());
}

using vt::testing::holds_piece_of;

// Texts short enough to sit inside their string objects: what a command leaves of them when
// it drops them stays in the cache's own storage, where the test can look.
TEST_F(SessionCommandsTest, ClearAndActivateLeaveNothingOfTheSecretsTheyDrop) {
  // Ten-character secrets, short enough that a small-string buffer holds them inside the cache
  // object itself.
  SessionPack secrets;
  secrets.device_key_b64 = "kQ7vX2mZ9p";
  secrets.device_token = "dT4wR8nL1s";
  secrets.user_token = "uP3jH6cB0y";
  secrets.origin = "https://o";
  SessionPack other;
  other.origin = "https://n";
  put("identity-session-v1::other", *encode_session_pack(other));

  for (const char* command : {"clear_session", "identity_activate_cmd"}) {
    SCOPED_TRACE(command);
    std::optional<SessionPack>* value = nullptr;
    {
      auto guard = init_session_cache().lock();
      *guard = secrets;
      value = &*guard;
    }
    // Each text's bytes must lie inside the cached optional; otherwise the scan below could not
    // see leftovers and the test skips.
    const auto* storage = reinterpret_cast<const unsigned char*>(value);
    for (const auto* f :
         {&(*value)->device_key_b64, &(*value)->device_token, &(*value)->user_token}) {
      const auto* text = reinterpret_cast<const unsigned char*>((*f)->data());
      if (text < storage || text >= storage + sizeof *value)
        GTEST_SKIP() << "this library keeps short texts outside the string object";
    }

    // Activating "other" replaces the secrets with a pack that has only an origin.
    ASSERT_TRUE(std::string_view(command) == "clear_session" ? clear_session().ok()
                                                             : identity_activate_cmd("other").ok());
    EXPECT_EQ(cached(), std::string_view(command) == "clear_session" ? SessionPack{} : other);
    for (const auto& secret :
         {*secrets.device_key_b64, *secrets.device_token, *secrets.user_token}) {
      // holds_piece_of is asked whether the cache object's own bytes still contain part of each
      // dropped secret.
      EXPECT_FALSE(holds_piece_of(storage, sizeof *value, secret)) << secret;
    }
  }
}

// Delete trims tabs as well as spaces, removes the identity slot and each older slot suffixed
// "::a", and leaves other identities and the active slot alone.
TEST_F(SessionCommandsTest, DeleteRemovesTheIdentityAndItsOlderSlots) {
  put("identity-session-v1::a", "saved");
  for (auto slot : LEGACY_SESSION_SLOTS)
    put(std::string(slot) + "::a", "old");
  put("identity-session-v1::b", "other");
  put_active(full_pack("a"));
  ASSERT_TRUE(identity_delete_cmd("\ta ").ok());
  EXPECT_FALSE(has("identity-session-v1::a"));
  for (auto slot : LEGACY_SESSION_SLOTS)
    EXPECT_FALSE(has(std::string(slot) + "::a")) << slot;
  EXPECT_TRUE(has("identity-session-v1::b"));
  EXPECT_TRUE(has(ACTIVE_SESSION_SLOT));
  EXPECT_EQ(store->read_count(), 0u); // the cache is not involved
}

// A missing identity still costs six removes: the identity slot plus each older suffixed slot.
TEST_F(SessionCommandsTest, DeleteOfAMissingIdentityStillTriesTheOlderSlots) {
  ASSERT_TRUE(identity_delete_cmd("ghost").ok());
  EXPECT_EQ(store->remove_count(), 6u);
  // Older slots that cannot be deleted are ignored; the identity slot's error is not.
  fail("device-token::ghost", 5);
  EXPECT_TRUE(identity_delete_cmd("ghost").ok());
  // The identity slot is deleted first, and its failure ends the command, so only one more remove
  // is counted.
  fail("identity-session-v1::ghost", 5);
  const std::size_t before = store->remove_count();
  EXPECT_EQ(identity_delete_cmd("ghost").error(),
            "keychain delete identity-session-v1::ghost: Platform secure storage failure: "
            "Windows error code 5");
  EXPECT_EQ(store->remove_count(), before + 1);
}

// Snapshot, sign out via an unsaved id, then switch back: the active slot returns byte for byte to
// the saved pack.
TEST_F(SessionCommandsTest, SwitchingIdentitiesRoundTrips) {
  put_active(full_pack("a"));
  ASSERT_TRUE(identity_snapshot_cmd("a").ok());
  ASSERT_TRUE(identity_activate_cmd("b").ok()); // unsaved: signed out
  EXPECT_EQ(*stored_device_token(), std::nullopt);
  ASSERT_TRUE(identity_activate_cmd("a").ok());
  EXPECT_EQ(*stored_device_token(), "device-token-a");
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), *encode_session_pack(full_pack("a")));
  ASSERT_TRUE(identity_delete_cmd("a").ok());
  EXPECT_EQ(*stored_device_token(), "device-token-a"); // the active session stays
}

} // namespace
} // namespace vt::app
