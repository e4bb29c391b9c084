// The backend against a scripted provider that refuses unlocks the way the providers we could
// not drive from a test do (see scripted_secret_service.py). Run behind
// run_with_scripted_secrets.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"
#include "keychain/keychain.hpp"
#include "scripted_secret_service.hpp"

namespace vt::keychain::testing {
namespace {

const std::string kNoAccess =
    ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

template <typename R> std::string outcome(const R& r) { return r.ok() ? "ok" : r.error(); }

struct Refusal {
  const char* flavour;
  const char* unlock;
};

class ScriptedSecretService : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VANTREL_SCRIPTED_SECRETS") == nullptr)
      GTEST_SKIP() << "needs the scripted provider";
    secrets_.reset();
  }
  // A provider holding "kept" in slot "kept-slot", then locked.
  void locked_with_kept(const char* flavour, const char* unlock) {
    secrets_.reset();
    secrets_.configure(flavour, unlock);
    secrets_.seed("kept-slot", "kept");
    secrets_.set_locked(true);
  }

  vt::testing::ScriptedSecrets secrets_;
  SecretServiceCredentialManager store_{std::string(KEYCHAIN_SERVICE)};
};

// Dismissed, or reported as done while everything stays locked: never "missing", never blank,
// never a write that claims success.
TEST_F(ScriptedSecretService, RefusedUnlockIsNoStorageAccess) {
  for (const Refusal& c : {Refusal{"hide", "dismiss"}, Refusal{"hide", "claim"},
                           Refusal{"expose", "dismiss"}, Refusal{"expose", "claim"}}) {
    SCOPED_TRACE(std::string(c.flavour) + "/" + c.unlock);
    locked_with_kept(c.flavour, c.unlock);
    EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
    EXPECT_EQ(secrets_.unlock_requests(), 1u);
    EXPECT_EQ(outcome(keychain_set(store_, "kept-slot", "new")),
              "keychain set kept-slot" + kNoAccess);
    EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "keychain set fresh" + kNoAccess);
    EXPECT_EQ(outcome(keychain_delete(store_, "kept-slot")),
              "keychain delete kept-slot" + kNoAccess);
    EXPECT_EQ(outcome(keychain_get(store_, "missing")), "keychain get missing" + kNoAccess);
    EXPECT_EQ(secrets_.stored("kept-slot"), "kept");
    EXPECT_EQ(secrets_.stored("fresh"), std::nullopt);
  }
}

TEST_F(ScriptedSecretService, AcceptedUnlockReadsAndWrites) {
  for (const char* flavour : {"hide", "expose"}) {
    SCOPED_TRACE(flavour);
    locked_with_kept(flavour, "accept");
    auto value = keychain_get(store_, "kept-slot");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(*value, "kept");
    EXPECT_EQ(secrets_.unlock_requests(), 1u);
    EXPECT_TRUE(keychain_set(store_, "kept-slot", "new").ok());
    EXPECT_EQ(secrets_.stored("kept-slot"), "new");
  }
}

// The collection locks itself as the write arrives: the provider acknowledges the write (a
// dismissed prompt for a new item, a dropped secret for an existing one) and keeps nothing.
TEST_F(ScriptedSecretService, WriteAcknowledgedButNotKeptFails) {
  for (const char* flavour : {"hide", "expose"}) {
    SCOPED_TRACE(flavour);
    secrets_.reset();
    secrets_.configure(flavour, "dismiss");
    secrets_.seed("kept-slot", "kept");
    secrets_.lock_on_next_write();
    EXPECT_EQ(outcome(keychain_set(store_, "kept-slot", "new")),
              "keychain set kept-slot" + kNoAccess);
    EXPECT_EQ(secrets_.stored("kept-slot"), "kept");

    secrets_.set_locked(false);
    secrets_.lock_on_next_write();
    EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "keychain set fresh" + kNoAccess);
    EXPECT_EQ(secrets_.stored("fresh"), std::nullopt);
  }
}

// An unlock prompt nobody answers ends with the bus time-out: still no storage access.
TEST_F(ScriptedSecretService, UnansweredUnlockIsNoStorageAccess) {
  for (const char* flavour : {"hide", "expose"}) {
    SCOPED_TRACE(flavour);
    locked_with_kept(flavour, "silent");
    EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
  }
}

// A provider that does not answer at all within the bus time-out is out of reach too.
TEST_F(ScriptedSecretService, UnansweredSearchIsNoStorageAccess) {
  secrets_.configure("stall", "accept");
  EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
}

} // namespace
} // namespace vt::keychain::testing
