// The backend against KeePassXC with its database locked and every unlock dialog answered by
// the test (run_in_keepassxc.sh with VANTREL_KEEPASSXC_ANSWERS=1, under Xvfb).
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"
#include "keychain/keychain.hpp"
#include "wait_scale.hpp"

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
  // Locks the database over the bus (libsecret's own lock call leaks the prompt KeePassXC
  // answers with), then waits until it shows as locked.
  static void lock_database() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    const char* collection = "/org/freedesktop/secrets/aliases/default";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(@ao)", g_variant_new_objv(&collection, 1)), G_VARIANT_TYPE("(aoo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    const gchar* prompt = nullptr;
    g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
    if (g_strcmp0(prompt, "/") != 0) {
      GVariant* done = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", prompt, "org.freedesktop.Secret.Prompt", "Prompt",
          g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (done != nullptr)
        g_variant_unref(done);
    }
    g_variant_unref(reply);
    bool locked = false;
    const auto until =
        std::chrono::steady_clock::now() + vt::test::scaled(std::chrono::seconds(10));
    while (!locked && std::chrono::steady_clock::now() < until) {
      GVariant* value = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", collection, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
          G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (value != nullptr) {
        GVariant* inner = nullptr;
        g_variant_get(value, "(v)", &inner);
        locked = g_variant_get_boolean(inner) != FALSE;
        g_variant_unref(inner);
        g_variant_unref(value);
      }
      if (!locked)
        g_usleep(100 * 1000);
    }
    g_object_unref(bus);
    ASSERT_TRUE(locked);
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
