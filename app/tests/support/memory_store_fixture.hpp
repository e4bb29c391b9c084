#pragma once
// A test fixture that installs a fresh in-memory credential store as the process-wide
// store and starts from a fresh, not-loaded session cache.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keychain/backends/memory/memory_credential_manager.hpp"
#include "keychain/keychain.hpp"
#include "session/session_cache.hpp"

namespace vt::testing {

class MemoryStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    store = std::make_shared<keychain::MemoryCredentialManager>();
    keychain::set_credential_manager(store);
    app::reset_session_cache_for_testing();
  }

  static std::string target(std::string_view slot) {
    return std::string(slot) + "." + std::string(keychain::KEYCHAIN_SERVICE);
  }
  // Writes a slot straight into the store, past the cache.
  void put(std::string_view slot, std::string_view value) {
    auto r = keychain::keychain_set(*store, slot, value);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The slot's value as the store holds it (none when missing or blank).
  std::optional<std::string> stored(std::string_view slot) {
    auto r = keychain::keychain_get(*store, slot);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::nullopt;
  }
  bool has(std::string_view slot) { return store->contains(target(slot)); }
  std::size_t reads_of(std::string_view slot) { return store->reads_of(target(slot)); }
  void fail(std::string_view slot, std::uint32_t code,
            keychain::MemoryCredentialManager::Op op = keychain::MemoryCredentialManager::Op::Any) {
    store->fail_target(target(slot), code, op);
  }

  std::shared_ptr<keychain::MemoryCredentialManager> store;
};

} // namespace vt::testing
