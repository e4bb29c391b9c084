/*
 * A value-parameterized suite that checks a CredentialManager backend through keychain_get,
 * keychain_set and keychain_delete, making each store with the factory's make. SetUp deletes both
 * test slots and TearDown deletes them again, so every test starts from empty slots whatever the
 * backend held before. raw reads the stored blob directly, under "<slot>.<KEYCHAIN_SERVICE>". This
 * lets the tests check the encoding: UTF-16 little-endian with no terminator, blank values kept
 * but read as none, and a limit of 1280 code units.
 */
#pragma once
// The behaviour every credential-store backend must show through the slot operations.
// Include this header in exactly one source file of a test executable, then instantiate:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, CredentialStoreContract,
//                            ::testing::Values(CredentialStoreFactory{[] { return ...; }}));

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keychain/credential_manager.hpp"
#include "keychain/keychain.hpp"

namespace vt::keychain::testing {

struct CredentialStoreFactory {
  std::function<std::shared_ptr<CredentialManager>()> make;
};

// Gives gtest a fixed name for the parameter, because a std::function cannot be printed.
inline void PrintTo(const CredentialStoreFactory&, std::ostream* os) { *os << "factory"; }

class CredentialStoreContract : public ::testing::TestWithParam<CredentialStoreFactory> {
protected:
  void SetUp() override {
    store_ = GetParam().make();
    ASSERT_NE(store_, nullptr);
    // Deleting a slot that does not exist must succeed.
    for (const char* slot : {kSlot, kOther}) ASSERT_TRUE(keychain_delete(*store_, slot).ok());
  }
  void TearDown() override {
    if (!store_) return;
    for (const char* slot : {kSlot, kOther}) (void)keychain_delete(*store_, slot);
  }

  std::optional<std::string> get(const char* slot) {
    auto r = keychain_get(*store_, slot);
    EXPECT_TRUE(r.ok()) << r.error();
    // A failed read is recorded as a test failure and returns none.
    return r.ok() ? *r : std::nullopt;
  }
  void set(const char* slot, const std::string& value) {
    auto r = keychain_set(*store_, slot, value);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The raw blob under the slot's target name, straight from the backend.
  std::optional<std::vector<std::uint8_t>> raw(const char* slot) {
    SecretBytes blob;
    const std::uint32_t code =
        store_->read(std::string(slot) + "." + std::string(KEYCHAIN_SERVICE), blob);
    // Not found gives none, which differs from an empty blob.
    if (code == kCredErrorNotFound) return std::nullopt;
    EXPECT_EQ(code, kCredOk);
    return std::vector<std::uint8_t>(blob.data(), blob.data() + blob.size());
  }

  static constexpr const char* kSlot = "contract-slot";
  static constexpr const char* kOther = "contract-other";
  std::shared_ptr<CredentialManager> store_;
};

TEST_P(CredentialStoreContract, SetGetOverwriteAndSlotsStaySeparate) {
  EXPECT_EQ(get(kSlot), std::nullopt);
  set(kSlot, "first");
  set(kOther, "other");
  EXPECT_EQ(get(kSlot), "first");
  set(kSlot, "second");
  EXPECT_EQ(get(kSlot), "second");
  EXPECT_EQ(get(kOther), "other");
}

TEST_P(CredentialStoreContract, DeleteSucceedsTwiceAndLeavesOthers) {
  set(kSlot, "value");
  set(kOther, "other");
  EXPECT_TRUE(keychain_delete(*store_, kSlot).ok());
  // A second delete of a slot that is already gone still succeeds.
  EXPECT_TRUE(keychain_delete(*store_, kSlot).ok());
  EXPECT_EQ(get(kSlot), std::nullopt);
  EXPECT_EQ(raw(kSlot), std::nullopt);
  EXPECT_EQ(get(kOther), "other");
}

TEST_P(CredentialStoreContract, BlankValueReadsAsNoneAndStaysStored) {
  // Includes U+3000, a non-ASCII space. Each blank is stored but read back as none, and the blob
  // has an even size because every UTF-16 code unit takes two bytes.
  for (const std::string& blank : {std::string(), std::string(" \r\n\t "), std::string("\u3000")}) {
    set(kSlot, blank);
    EXPECT_EQ(get(kSlot), std::nullopt);
    auto bytes = raw(kSlot);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size() % 2, 0u);
  }
  set(kSlot, "");
  // An empty string is stored as an empty blob, not as a missing one.
  EXPECT_EQ(raw(kSlot), std::vector<std::uint8_t>{});
}

TEST_P(CredentialStoreContract, ValuesReadBackExactly) {
  // Padding, escaped quotes, multi-byte UTF-8 and an embedded NUL all come back byte for byte.
  // Padding is kept, unlike the blank values above.
  const std::vector<std::string> values = {
      "  padded value\n",
      "{\"device_token\":\"t\\\"x\",\"origin\":null}",
      "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x91 \xE4\xB8\xAD",
      std::string("nul\0inside", 10),
      "x",
  };
  for (const auto& value : values) {
    set(kSlot, value);
    EXPECT_EQ(get(kSlot), value);
  }
}

TEST_P(CredentialStoreContract, BlobIsUtf16LittleEndianWithoutTerminator) {
  set(kSlot, "a\xE2\x82\xAC\xF0\x9F\x94\x91");  // a, euro sign, U+1F511
  // 'a' is 0x0061, the euro sign is U+20AC, and U+1F511 becomes the surrogate pair D83D DD11. Each
  // code unit is written low byte first.
  const std::vector<std::uint8_t> expected = {0x61, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x11, 0xDD};
  EXPECT_EQ(raw(kSlot), expected);
}

TEST_P(CredentialStoreContract, ValueLimitCountsUtf16CodeUnits) {
  const std::string key = "\xF0\x9F\x94\x91";  // outside the BMP: two code units
  std::string at_limit;
  // 640 keys × 2 code units = 1280 units = 2560 bytes, the same as 1280 ASCII characters.
  for (int i = 0; i < 640; ++i) at_limit += key;
  set(kSlot, at_limit);
  EXPECT_EQ(get(kSlot), at_limit);

  std::string ascii(1280, 'v');
  set(kOther, ascii);
  EXPECT_EQ(get(kOther), ascii);

  // One more unit in either string goes over the limit. The failed set leaves kSlot holding its
  // previous value.
  for (const std::string& over : {at_limit + "x", ascii + "w"}) {
    auto r = keychain_set(*store_, kSlot, over);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "keychain set contract-slot: Attribute 'password encoded as UTF-16' is longer than "
              "platform limit of 2560 chars");
    EXPECT_EQ(get(kSlot), at_limit);
  }
}

}  // namespace vt::keychain::testing
