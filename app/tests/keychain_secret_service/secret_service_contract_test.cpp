/*
 * Runs the shared credential-store contract against the Secret Service backend, then looks at the
 * keyring directly through libsecret, bypassing the backend, to check the shape of the items it
 * leaves. The fixture opens a libsecret service with a session and loaded collections, and removes
 * the test target both before and after each test so runs do not see each other's items. The
 * remaining tests are skipped unless an environment variable says so: one locks the default
 * collection, the other runs with no reachable Secret Service, and both expect the same
 * no-storage-access text from every operation.
 */
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "credential_store_contract.hpp"
#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"

namespace vt::keychain::testing {

// Every contract test gets a fresh manager from this factory, all under KEYCHAIN_SERVICE.
INSTANTIATE_TEST_SUITE_P(SecretService, CredentialStoreContract,
                         ::testing::Values(CredentialStoreFactory{[] {
                           return std::make_shared<SecretServiceCredentialManager>(
                               std::string(KEYCHAIN_SERVICE));
                         }}));

namespace {

// The one target every fixture test writes, reads and removes.
const char* kTarget = "item-shape.ca.vantrel.desktop";

// Items of the keyring carrying our two attributes, searched without our backend.
GList* items_for(SecretService* service, const char* target) {
  // No destroy functions are given, so the table neither copies nor frees its keys and values; the
  // const_casts only fit the gpointer signature, and the strings just have to outlive the search.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("ca.vantrel.desktop"));
  g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>(target));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match, not just the first, so a duplicate item would show up
  // in the list length; LOAD_SECRETS lets secret_item_get_secret answer without another call. The
  // caller owns the list and its item references.
  GList* items = secret_service_search_sync(
      service, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attrs);
  // EXPECT rather than ASSERT, since this function returns a value; on error the test records the
  // failure and gets whatever list came back.
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return items;
}

class SecretServiceBackend : public ::testing::Test {
protected:
  void SetUp() override {
    GError* error = nullptr;
    service_ =
        secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                SECRET_SERVICE_LOAD_COLLECTIONS),
                                nullptr, &error);
    ASSERT_NE(service_, nullptr) << (error ? error->message : "");
    // Not-found is accepted, so both a clean keyring and a leftover item from an earlier run pass.
    const std::uint32_t code = store_.remove(kTarget);
    ASSERT_TRUE(code == kCredOk || code == kCredErrorNotFound) << code;
  }
  void TearDown() override {
    (void)store_.remove(kTarget);
    if (service_) g_object_unref(service_);
  }

  CredentialRecord record(const std::string& value) {
    CredentialRecord r;
    r.target_name = kTarget;
    r.user_name = "item-shape";
    r.comment = kCredentialComment;
    r.blob = SecretBytes(value.data(), value.size());
    return r;
  }

  SecretService* service_ = nullptr;
  SecretServiceCredentialManager store_{std::string(KEYCHAIN_SERVICE)};
};

TEST_F(SecretServiceBackend, OneItemPerCredentialWithTargetLabelAndBinarySecret) {
  ASSERT_EQ(store_.write(record("ab")), kCredOk);
  // The second write has a different length; the length-1 check below shows it replaced the item
  // rather than adding one beside it.
  ASSERT_EQ(store_.write(record("odd")), kCredOk);  // backends hand bytes through as they are

  GList* items = items_for(service_, kTarget);
  ASSERT_EQ(g_list_length(items), 1u);
  SecretItem* item = SECRET_ITEM(items->data);
  gchar* label = secret_item_get_label(item);
  EXPECT_STREQ(label, kTarget);
  g_free(label);
  SecretValue* value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  EXPECT_EQ(std::string(bytes, length), "odd");
  secret_value_unref(value);
  g_list_free_full(items, g_object_unref);

  SecretBytes blob;
  ASSERT_EQ(store_.read(kTarget, blob), kCredOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data()), blob.size()), "odd");
  EXPECT_EQ(keychain_get(store_, "item-shape").error(),
            "keychain get item-shape: Data is not UTF-8 encoded");
}

TEST_F(SecretServiceBackend, MissingCredentialIsNotFound) {
  SecretBytes blob;
  // Both reading and removing an absent target report not-found rather than a generic failure.
  EXPECT_EQ(store_.read(kTarget, blob), kCredErrorNotFound);
  EXPECT_EQ(store_.remove(kTarget), kCredErrorNotFound);
}

// A locked collection that cannot be unlocked (no prompter here) is no storage access. Runs in
// a keyring session of its own, since the collection stays locked.
TEST_F(SecretServiceBackend, LockedCollectionIsNoStorageAccess) {
  // Skipped by default because the default collection stays locked for the rest of the keyring
  // session.
  if (std::getenv("VANTREL_LOCK_KEYRING") == nullptr) GTEST_SKIP() << "locks the keyring";
  ASSERT_TRUE(keychain_set(store_, "item-shape", "kept").ok());
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service_, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects it locked; 1 is the collection itself.
  ASSERT_EQ(secret_service_lock_sync(service_, objects, nullptr, nullptr, &error), 1);
  g_list_free_full(objects, g_object_unref);

  const std::string text =
      ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
  EXPECT_EQ(keychain_get(store_, "item-shape").error(), "keychain get item-shape" + text);
  EXPECT_EQ(keychain_set(store_, "item-shape", "new").error(), "keychain set item-shape" + text);
  EXPECT_EQ(keychain_delete(store_, "item-shape").error(), "keychain delete item-shape" + text);
  // A write to a slot with no item fails too, so nothing is stored anywhere while the default
  // collection is locked.
  EXPECT_EQ(keychain_set(store_, "fresh", "v").error(), "keychain set fresh" + text);
}

// No Secret Service on the bus: run with a bus address that leads nowhere.
TEST(SecretServiceUnreachable, EveryOperationReportsNoStorageAccess) {
  if (std::getenv("VANTREL_EXPECT_NO_SECRET_SERVICE") == nullptr) {
    GTEST_SKIP() << "needs a session bus address that leads nowhere";
  }
  // The manager is built with no service on the bus; the errors are expected from each operation.
  SecretServiceCredentialManager store{std::string(KEYCHAIN_SERVICE)};
  const std::string text =
      ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
  EXPECT_EQ(keychain_get(store, "s").error(), "keychain get s" + text);
  EXPECT_EQ(keychain_set(store, "s", "v").error(), "keychain set s" + text);
  EXPECT_EQ(keychain_delete(store, "s").error(), "keychain delete s" + text);
}

}  // namespace
}  // namespace vt::keychain::testing
