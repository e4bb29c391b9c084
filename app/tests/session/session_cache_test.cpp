/*
 * Tests for the process-wide session cache, run over an in-memory credential store fixture whose
 * put, fail, reads_of and has seed the store and inspect it. The first getter loads the pack from
 * the active slot. When that slot is absent or blank, the getter reads the older slots one by one,
 * builds a pack from them and writes it to the active slot. Later getters copy from the cache
 * without touching the store. A failed read leaves the cache unloaded, so the next getter loads
 * again, while a failed migration write is dropped. Tests that loop call SetUp again to reset both
 * store and cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "encoding/base64url.hpp"
#include "memory_store_fixture.hpp"
#include "session/session_cache.hpp"

namespace vt::app {
namespace {

using keychain::ACTIVE_SESSION_SLOT;
using keychain::LEGACY_SESSION_SLOTS;

// The message expected after a test injects failure code 1312 into a slot.
constexpr const char* kNoAccess =
    "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

// Base64url text of length bytes, each set to byte: key_text(32) is a good device key,
// key_text(31) has the wrong length, and 32 zero bytes decode but are refused as a key.
std::string key_text(std::size_t length, std::uint8_t byte = 0x01) {
  return encoding::base64url_encode(std::vector<std::uint8_t>(length, byte));
}

// Dereferences the encoder's result directly; the packs built in these tests encode without error.
std::string pack_json(const SessionPack& pack) { return *encode_session_pack(pack); }

class SessionCacheTest : public testing::MemoryStoreTest {
protected:
  // Copies the cache state under its lock: nullopt means not loaded, which differs from a loaded
  // empty pack.
  std::optional<SessionPack> cached() {
    auto guard = init_session_cache().lock();
    return *guard;
  }
  // Total reads across all older slots, showing whether a load reached the migration.
  std::size_t legacy_reads() {
    std::size_t n = 0;
    for (auto slot : LEGACY_SESSION_SLOTS)
      n += reads_of(slot);
    return n;
  }
};

TEST_F(SessionCacheTest, LoadsOnceAndGettersCopyFromTheCache) {
  SessionPack pack;
  pack.origin = "https://svc";
  pack.device_token = "dt";
  put(ACTIVE_SESSION_SLOT, pack_json(pack));

  ASSERT_TRUE(ensure_session_cache().ok());
  ASSERT_TRUE(ensure_session_cache().ok());
  // The second ensure reads nothing, so the count stays 1.
  EXPECT_EQ(store->read_count(), 1u);
  EXPECT_EQ(*stored_origin(), "https://svc");
  EXPECT_EQ(*stored_device_token(), "dt");
  EXPECT_EQ(*stored_user_token(), std::nullopt);
  EXPECT_EQ(store->read_count(), 1u);
}

TEST_F(SessionCacheTest, ActiveSlotThatIsNotAPackLoadsEmptyAndIsKept) {
  // Each text loads as the empty pack, yet no migration runs and the slot is neither rewritten nor
  // cleared.
  for (const std::string text : {"{}", "not json", "{\"device_token\":5}"}) {
    SetUp();
    put(ACTIVE_SESSION_SLOT, text);
    ASSERT_TRUE(ensure_session_cache().ok()) << text;
    EXPECT_EQ(cached(), SessionPack{}) << text;
    EXPECT_EQ(legacy_reads(), 0u) << text;
    EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), text);
    // A count of 1 is the fixture's own put, so no migration write happened.
    EXPECT_EQ(store->write_count(), 1u); // only the fixture's put
  }
}

TEST_F(SessionCacheTest, BlankActiveSlotMigratesTheOlderSlots) {
  // A whitespace-only active slot counts as blank, so the older slots are migrated.
  put(ACTIVE_SESSION_SLOT, " \r\n ");
  put("device-p256-key", key_text(32));
  put("device-token", " dt ");
  put("device-meta-json", "{}");
  put("user-plane-token", "   ");
  put("host-origin", "https://o");
  ASSERT_TRUE(ensure_session_cache().ok());

  SessionPack expected;
  expected.device_key_b64 = key_text(32);
  expected.device_token = " dt ";
  expected.device_meta = "{}";
  expected.origin = "https://o"; // a blank older slot gives an absent field
  EXPECT_EQ(cached(), expected);
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT), pack_json(expected));
  // Migration copies the older slots but leaves them in place.
  for (auto slot : LEGACY_SESSION_SLOTS)
    EXPECT_TRUE(has(slot)) << slot;
}

TEST_F(SessionCacheTest, NothingStoredCachesTheEmptyPackAndWritesNothing) {
  ASSERT_TRUE(ensure_session_cache().ok());
  EXPECT_EQ(cached(), SessionPack{});
  // Six reads: the active slot plus one for each older slot.
  EXPECT_EQ(store->read_count(), 6u);
  EXPECT_EQ(store->write_count(), 0u);
}

TEST_F(SessionCacheTest, OnlyOriginMigratesAndTheOldSlotStays) {
  put("host-origin", "https://only");
  ASSERT_TRUE(ensure_session_cache().ok());
  // The expected text shows the field order and that absent fields are written as null.
  EXPECT_EQ(stored(ACTIVE_SESSION_SLOT),
            "{\"device_key_b64\":null,\"device_token\":null,\"device_meta\":null,"
            "\"user_token\":null,\"origin\":\"https://only\"}");
  EXPECT_EQ(stored("host-origin"), "https://only");
}

TEST_F(SessionCacheTest, FailingOlderReadStopsTheMigrationAndLeavesItNotLoaded) {
  put("device-p256-key", key_text(32));
  // The second older slot fails, so the slots after it are never read.
  fail("device-token", 1312);
  auto r = ensure_session_cache();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("keychain get device-token: ") + kNoAccess);
  EXPECT_EQ(reads_of("device-meta-json"), 0u);
  EXPECT_EQ(reads_of("host-origin"), 0u);
  // The partial pack is neither cached nor written.
  EXPECT_EQ(cached(), std::nullopt);
  EXPECT_FALSE(has(ACTIVE_SESSION_SLOT));

  // The next getter tries the whole load again.
  store->clear_failures();
  EXPECT_EQ(*stored_origin(), std::nullopt);
  // Two reads of the active slot: the failed load and the retry.
  EXPECT_EQ(reads_of(ACTIVE_SESSION_SLOT), 2u);
  EXPECT_TRUE(has(ACTIVE_SESSION_SLOT));
}

TEST_F(SessionCacheTest, LoadErrorsReachTheGetters) {
  fail(ACTIVE_SESSION_SLOT, 1312);
  const std::string text = std::string("keychain get active-session-v1: ") + kNoAccess;
  EXPECT_EQ(stored_origin().error(), text);
  EXPECT_EQ(stored_device_token().error(), text);
  EXPECT_EQ(stored_user_token().error(), text);
  EXPECT_EQ(stored_device_key().error(), text);
  // With no argument the store is needed, so the load error comes through; a non-blank argument is
  // trimmed and returned without loading.
  EXPECT_EQ(origin_or_stored(std::nullopt).error(), text);
  // An argument that is not blank needs no store.
  EXPECT_EQ(*origin_or_stored(std::string(" https://arg ")), "https://arg");
}

// A store out of reach (a lock that stays) ends the load at the active slot: the user is not
// asked once per older slot, and the next getter asks again.
TEST_F(SessionCacheTest, UnreachableActiveSlotEndsTheLoadBeforeTheOlderSlots) {
  for (auto slot : LEGACY_SESSION_SLOTS)
    put(slot, "old");
  // The active slot fails, so the load stops before any older slot.
  fail(ACTIVE_SESSION_SLOT, 1312);
  EXPECT_FALSE(ensure_session_cache().ok());
  EXPECT_EQ(legacy_reads(), 0u);
  EXPECT_EQ(cached(), std::nullopt);
  EXPECT_FALSE(stored_origin().ok());
  // The getter's retry reads the active slot a second time and still reaches no older slot.
  EXPECT_EQ(reads_of(ACTIVE_SESSION_SLOT), 2u);
  EXPECT_EQ(legacy_reads(), 0u);
}

TEST_F(SessionCacheTest, MigrationWriteFailuresAreDropped) {
  put("host-origin", "https://o");
  // Code 5 on writes only: the load still succeeds and the cache serves the migrated origin even
  // though nothing was saved.
  fail(ACTIVE_SESSION_SLOT, 5, keychain::MemoryCredentialManager::Op::Write);
  ASSERT_TRUE(ensure_session_cache().ok());
  EXPECT_FALSE(has(ACTIVE_SESSION_SLOT));
  EXPECT_EQ(*stored_origin(), "https://o");

  // A pack too long for the store is not written either, and the load still succeeds.
  SetUp();
  put("host-origin", "https://o");
  // 1270 characters make the pack too long to write, yet the cache still holds the full token.
  put("user-plane-token", std::string(1270, 'u'));
  ASSERT_TRUE(ensure_session_cache().ok());
  EXPECT_FALSE(has(ACTIVE_SESSION_SLOT));
  EXPECT_EQ(*stored_user_token(), std::string(1270, 'u'));
}

TEST_F(SessionCacheTest, FallbacksTrimArgumentsButNotStoredValues) {
  SessionPack pack;
  pack.origin = "  https://stored  ";
  pack.user_token = " \t ";
  put(ACTIVE_SESSION_SLOT, pack_json(pack));

  // Stored values come back untrimmed; U+3000 counts as a blank argument, so the call falls back
  // to the stored value.
  EXPECT_EQ(*origin_or_stored(std::nullopt), "  https://stored  ");
  EXPECT_EQ(*origin_or_stored(std::string("\u3000")), "  https://stored  ");
  EXPECT_EQ(*origin_or_stored(std::string(" https://arg\n")), "https://arg");
  // A whitespace-only stored user token reads as none, which gives the sign-in error.
  EXPECT_EQ(user_token_or_stored(std::nullopt).error(), "no user-plane token; sign in again");
  EXPECT_EQ(*user_token_or_stored(std::string(" ut ")), "ut");

  SetUp();
  // After SetUp nothing is stored, so a blank argument finds no origin.
  EXPECT_EQ(origin_or_stored(std::string(" ")).error(), "no host origin; enroll first");
}

TEST_F(SessionCacheTest, BlankFieldMakesAPackNonEmptyYetReadsAsNone) {
  SessionPack pack;
  pack.device_token = "  ";
  // is_empty counts a blank field as present, while the getter trims that field to none.
  ASSERT_FALSE(pack.is_empty());
  put(ACTIVE_SESSION_SLOT, pack_json(pack));
  EXPECT_EQ(*stored_device_token(), std::nullopt);
}

TEST_F(SessionCacheTest, DeviceKeyFromTheStoredText) {
  struct Case {
    std::optional<std::string> text;
    bool key;
    std::string error;
  };
  // Surrounding whitespace is trimmed before decoding; absent or blank text gives no key and no
  // error; wrong length, bad padding and an unusable key each give their own message.
  const std::vector<Case> cases = {
      {key_text(32) + "\n", true, ""},
      {" " + key_text(32), true, ""},
      {std::nullopt, false, ""},
      {" \n", false, ""},
      {key_text(31), false, "device key must be 32 bytes, got 31"},
      {key_text(32) + "=", false, "keychain key b64: Invalid padding"},
      {key_text(32, 0x00), false, "invalid device key: signature error"},
  };
  for (const auto& c : cases) {
    SetUp();
    SessionPack pack;
    pack.device_key_b64 = c.text;
    put(ACTIVE_SESSION_SLOT, pack_json(pack));
    auto r = stored_device_key();
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->has_value(), c.key);
    }
  }
}

// Eight threads call a getter at once; only one of them may load.
TEST_F(SessionCacheTest, ThreadsArrivingTogetherLoadOnce) {
  put("host-origin", "https://o");
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      auto r = stored_origin();
      seen[i] = r.ok() && *r ? **r : "error";
    });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& s : seen)
    EXPECT_EQ(s, "https://o");
  // Six reads, the same as one load.
  EXPECT_EQ(store->read_count(), 6u);
  EXPECT_EQ(store->write_count(), 2u); // the fixture's put and one migration write
}

TEST_F(SessionCacheTest, PoisonedLockFailsEveryOperation) {
  // Once the lock is poisoned, every entry point fails before reaching the store, as the read
  // count of 0 shows.
  init_session_cache().poison();
  const std::string poisoned = "keychain cache lock poisoned";
  EXPECT_EQ(ensure_session_cache().error(), poisoned);
  EXPECT_EQ(stored_origin().error(), poisoned);
  EXPECT_EQ(stored_device_token().error(), poisoned);
  EXPECT_EQ(stored_user_token().error(), poisoned);
  EXPECT_EQ(stored_device_key().error(), poisoned);
  EXPECT_EQ(origin_or_stored(std::nullopt).error(), poisoned);
  EXPECT_EQ(user_token_or_stored(std::nullopt).error(), poisoned);
  EXPECT_EQ(store->read_count(), 0u);
}

} // namespace
} // namespace vt::app
