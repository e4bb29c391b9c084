// The backend against KeePassXC with its database locked and every unlock dialog answered by
// the test (run_in_keepassxc.sh with VANTREL_KEEPASSXC_ANSWERS=1, under Xvfb).
#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"
#include "keychain/keychain.hpp"

namespace vt::keychain::testing {
namespace {

const std::string kNoAccess =
    ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

template <typename R> std::string outcome(const R& r) { return r.ok() ? "ok" : r.error(); }

class KeePassXCLocked : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VANTREL_KEEPASSXC_ANSWER") == nullptr)
      GTEST_SKIP() << "needs KeePassXC and its dialogs answered (run_in_keepassxc.sh)";
  }
  // How the next unlock dialogs are answered: "dismiss" or "accept".
  static void answer(const char* how) {
    std::ofstream(std::getenv("VANTREL_KEEPASSXC_ANSWER")) << how;
  }
  static std::size_t dialogs_answered() {
    std::ifstream in(std::getenv("VANTREL_KEEPASSXC_ANSWERED"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      ++n;
    return n;
  }
  static void lock_database() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1)
        << (error ? error->message : "");
    g_list_free_full(objects, g_object_unref);
    g_object_unref(service);
  }

  SecretServiceCredentialManager store_{std::string(KEYCHAIN_SERVICE)};
};

// KeePassXC hides a locked database's items: a dismissed unlock must not read as "missing",
// and no write may claim success while the database stays locked.
TEST_F(KeePassXCLocked, DismissedUnlockIsNoStorageAccessAndTheDatabaseKeepsItsValues) {
  ASSERT_TRUE(keychain_set(store_, "kept-slot", "kept").ok());
  lock_database();
  answer("dismiss");

  EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
  EXPECT_EQ(dialogs_answered(), 1u); // one read, one question
  EXPECT_EQ(outcome(keychain_set(store_, "kept-slot", "new")),
            "keychain set kept-slot" + kNoAccess);
  EXPECT_EQ(outcome(keychain_set(store_, "fresh-slot", "v")),
            "keychain set fresh-slot" + kNoAccess);
  const std::size_t asked = dialogs_answered();

  // Opened again, the database holds what it held before.
  answer("accept");
  auto kept = keychain_get(store_, "kept-slot");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, "kept");
  EXPECT_EQ(dialogs_answered(), asked + 1);
  auto fresh = keychain_get(store_, "fresh-slot");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*fresh, std::nullopt);
  EXPECT_TRUE(keychain_delete(store_, "kept-slot").ok());
}

} // namespace
} // namespace vt::keychain::testing
