/*
 * Tests the keychain entry points over an in-memory credential manager. They cover how a value is
 * stored as a record, how store failure codes become error texts prefixed with the operation and
 * slot, and that not-found is never an error. Values that are not proper UTF-16 or UTF-8, and slot
 * names over the limit, are refused, the latter before the store is touched. Identity ids are
 * trimmed and turned into slot names. SecretBytes is checked first to show that letting go zeroes
 * the bytes in place. Each test gets a fresh store from the fixture. fail_next sets a failure
 * code, and it is set again before each operation that should meet it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keychain/backends/memory/memory_credential_manager.hpp"
#include "keychain/keychain.hpp"

namespace vt::keychain {
namespace {

// Clearing keeps the vector's buffer, so what was there can still be read through the old pointer.
TEST(SecretBytes, WipeAndReassignZeroTheBytesWhereTheyLie) {
  const std::string secret = "s3cr3t-blob-bytes";
  const std::vector<std::pair<const char*, std::function<void(SecretBytes&)>>> cases = {
      {"wipe", [](SecretBytes& b) { b.wipe(); }},
      {"assign_zeroed", [](SecretBytes& b) { b.assign_zeroed(2); }},
  };
  // Both ways of letting go must zero the original bytes, since a cleared vector may keep its
  // buffer.
  for (const auto& [name, let_go] : cases) {
    SCOPED_TRACE(name);
    SecretBytes blob(secret.data(), secret.size());
    const std::uint8_t* where = blob.data();
    let_go(blob);
    // If the buffer is kept it must be the same one, so reading through `where` sees the wiped
    // bytes rather than freed memory.
    ASSERT_TRUE(blob.empty() || blob.data() == where);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(where), secret.size()),
              std::string(secret.size(), '\0'));
  }
}

class KeychainTest : public ::testing::Test {
protected:
  MemoryCredentialManager store;
};

TEST_F(KeychainTest, RecordCarriesTheSlotAndServiceFields) {
  ASSERT_TRUE(keychain_set(store, "active-session-v1", "ab").ok());
  // The record key is the slot name joined with the service suffix.
  auto rec = store.record("active-session-v1.ca.vantrel.desktop");
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->type, 1u);
  EXPECT_EQ(rec->user_name, "active-session-v1");
  EXPECT_EQ(rec->target_alias, "");
  EXPECT_EQ(rec->comment, kCredentialComment);
  EXPECT_FALSE(rec->comment.empty());
  EXPECT_EQ(rec->persist, 3u);
  EXPECT_EQ(rec->flags, 0u);
  // The value is stored as UTF-16LE: each ASCII character is followed by a zero byte.
  EXPECT_EQ(rec->blob, (std::vector<std::uint8_t>{'a', 0, 'b', 0}));
}

TEST_F(KeychainTest, StoreCodesBecomeErrorTexts) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, "Platform secure storage failure: Windows error code 5"},
  };
  // Every code fails get, set and delete alike, each text prefixed with the operation and slot.
  // Codes with no known name fall back to "error code N".
  for (const auto& c : cases) {
    store.fail_next(c.code);
    auto g = keychain_get(store, "s");
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "keychain get s: " + c.text);

    store.fail_next(c.code);
    auto s = keychain_set(store, "s", "v");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "keychain set s: " + c.text);

    store.fail_next(c.code);
    auto d = keychain_delete(store, "s");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "keychain delete s: " + c.text);
  }
  // No failed set leaves an entry behind.
  EXPECT_FALSE(store.contains("s.ca.vantrel.desktop"));
}

TEST_F(KeychainTest, NotFoundIsNeverAnErrorForReadOrDelete) {
  // The not-found code makes get return an empty value and delete succeed.
  store.fail_next(1168);
  auto g = keychain_get(store, "s");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, std::nullopt);
  store.fail_next(1168);
  EXPECT_TRUE(keychain_delete(store, "s").ok());
  EXPECT_EQ(StoreError{StoreError::Kind::NotFound}.display(),
            "No matching entry found in secure storage");
}

// A failed set must not clear or change what was stored before.
TEST_F(KeychainTest, FailedWriteKeepsThePreviousValue) {
  ASSERT_TRUE(keychain_set(store, "s", "old").ok());
  store.fail_next(1312);
  EXPECT_FALSE(keychain_set(store, "s", "new").ok());
  EXPECT_EQ(*keychain_get(store, "s"), "old");
}

TEST_F(KeychainTest, BlobsThatAreNotUtf16AreRefused) {
  const std::vector<std::vector<std::uint8_t>> blobs = {
      {'a', 0, 'b'},         // odd byte count
      {0x00, 0xD8, 'a', 0},  // lone leading surrogate
      {0x00, 0xDC},          // lone trailing surrogate
      {'a', 0, 0x3D, 0xD8},  // leading surrogate at the end
  };
  for (const auto& blob : blobs) {
    // The blob is written straight into the store, bypassing keychain_set, so get meets bytes that
    // set would never write.
    store.put_raw("s.ca.vantrel.desktop", blob);
    auto r = keychain_get(store, "s");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "keychain get s: Data is not UTF-8 encoded");
  }
}

TEST_F(KeychainTest, ValueThatIsNotUtf8IsRefusedBeforeTheStore) {
  auto r = keychain_set(store, "s", "bad \xC3( byte");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "keychain set s: Data is not UTF-8 encoded");
  // The bad value is refused before any write reaches the store.
  EXPECT_EQ(store.write_count(), 0u);
}

TEST_F(KeychainTest, SlotNameLimitIsCheckedAtTheEntry) {
  // 513 bytes is the largest slot name accepted.
  const std::string at_limit(513, 'n');
  EXPECT_TRUE(keychain_set(store, at_limit, "v").ok());
  EXPECT_EQ(*keychain_get(store, at_limit), "v");

  const std::string over(514, 'n');
  const std::string text =
      "keychain entry: Attribute 'user' is longer than platform limit of 513 chars";
  // The counts are taken now, so the check below shows the over-long name never reached the store
  // for any of the three operations.
  const std::size_t reads = store.read_count();
  const std::size_t writes = store.write_count();
  auto g = keychain_get(store, over);
  auto s = keychain_set(store, over, "v");
  auto d = keychain_delete(store, over);
  ASSERT_FALSE(g.ok());
  ASSERT_FALSE(s.ok());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(g.error(), text);
  EXPECT_EQ(s.error(), text);
  EXPECT_EQ(d.error(), text);
  EXPECT_EQ(store.read_count(), reads);
  EXPECT_EQ(store.write_count(), writes);
  EXPECT_EQ(store.remove_count(), 0u);

  // The limit is in bytes of UTF-8: 257 two-byte characters are 514 bytes.
  std::string wide;
  // The 257 characters are only 257 long, yet their 514 UTF-8 bytes exceed the limit.
  for (int i = 0; i < 257; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(keychain_delete(store, wide).error(), text);
}

// Unicode spaces are trimmed along with ASCII ones. Single colons and backslashes are kept. An
// empty id, "::", "/" and an embedded NUL are refused.
TEST_F(KeychainTest, IdentityIdsAreTrimmedAndChecked) {
  struct Case {
    std::string id;
    std::string slot;  // empty: refused
  };
  const std::vector<Case> cases = {
      {" abc ", "identity-session-v1::abc"},
      {"\u00A0\tabc\u2003\n", "identity-session-v1::abc"},
      {"a:b", "identity-session-v1::a:b"},
      {"a\\b", "identity-session-v1::a\\b"},
      {"a b \xC3\xA9", "identity-session-v1::a b \xC3\xA9"},
      {"", ""},
      {"   ", ""},
      {"a::b", ""},
      {"::", ""},
      {"a/b", ""},
      {"/", ""},
      {std::string("b.ca.vantrel.desktop\0", 21), ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    auto r = identity_slot_name(c.id);
    if (c.slot.empty()) {
      ASSERT_FALSE(r.ok()) << c.id;
      EXPECT_EQ(r.error(), "invalid identity id for keychain slot");
    } else {
      ASSERT_TRUE(r.ok()) << c.id;
      EXPECT_EQ(*r, c.slot);
    }
  }
}

TEST_F(KeychainTest, LongestIdentityIdFitsTheUserNameLimit) {
  // The prefix is 21 bytes, so a 492-byte id gives exactly 513.
  auto fits = identity_slot_name(std::string(492, 'i'));
  ASSERT_TRUE(fits.ok());
  EXPECT_TRUE(keychain_set(store, *fits, "v").ok());
  // The outer spaces are trimmed, so the id is accepted, but 21 + 493 = 514 bytes is one over the
  // limit when the value is set.
  auto over = identity_slot_name(" " + std::string(493, 'i') + " ");
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(keychain_set(store, *over, "v").error(),
            "keychain entry: Attribute 'user' is longer than platform limit of 513 chars");
}

}  // namespace
}  // namespace vt::keychain
