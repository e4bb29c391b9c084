#pragma once
// The control side of the scripted Secret Service provider (scripted_secret_service.py) on the
// test's private session bus: how it behaves while locked, what it holds, how often it was
// asked to unlock.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keychain/keychain.hpp"

namespace vt::testing {

class ScriptedSecrets {
public:
  ScriptedSecrets() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    if (error)
      g_error_free(error);
  }
  ~ScriptedSecrets() {
    if (bus_)
      g_object_unref(bus_);
  }
  ScriptedSecrets(const ScriptedSecrets&) = delete;
  ScriptedSecrets& operator=(const ScriptedSecrets&) = delete;

  // flavour "hide", "expose" or "stall"; unlock "dismiss", "claim", "silent", "fail" or "accept".
  void configure(const char* flavour, const char* unlock) {
    send("Configure", g_variant_new("(ss)", flavour, unlock));
  }
  void reset() { send("Reset", nullptr); }
  void set_locked(bool locked) { send("SetLocked", g_variant_new("(b)", locked)); }
  // The collection locks itself just as the next write arrives.
  void lock_on_next_write() { send("LockOnNextWrite", nullptr); }
  // Stores a slot's value (ASCII) as the app would, past the app's backend.
  void seed(std::string_view slot, std::string_view ascii) {
    const std::string blob = utf16(ascii);
    send("Seed", g_variant_new(
                     "(s@ay)", target(slot).c_str(),
                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, blob.data(), blob.size(), 1)));
  }
  // Stores a second, newer item of the slot beside the first.
  void seed_another(std::string_view slot, std::string_view ascii) {
    const std::string blob = utf16(ascii);
    send("SeedAnother", g_variant_new("(s@ay)", target(slot).c_str(),
                                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, blob.data(),
                                                                blob.size(), 1)));
  }
  // The slot's value as the provider holds it, as ASCII; none when it holds no item.
  std::optional<std::string> stored(std::string_view slot) {
    GVariant* reply = call("Stored", g_variant_new("(s)", target(slot).c_str()));
    if (reply == nullptr)
      return std::nullopt;
    gboolean found = FALSE;
    GVariant* bytes = nullptr;
    g_variant_get(reply, "(b@ay)", &found, &bytes);
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
    std::string ascii;
    for (gsize i = 0; i + 1 < n; i += 2)
      ascii += data[i];
    g_variant_unref(bytes);
    g_variant_unref(reply);
    if (!found)
      return std::nullopt;
    return ascii;
  }
  // "none", "decline", "silent", "accept" or "keep" (see scripted_secret_service.py).
  void configure_delete(const char* mode) { send("ConfigureDelete", g_variant_new("(s)", mode)); }
  // The next write is stored with other bytes of the same length.
  void garble_next_write() { send("GarbleNextWrite", nullptr); }
  // No collection at all, as before a new account's keyring was made.
  void remove_collection() { send("RemoveCollection", nullptr); }

  struct Counts {
    std::uint32_t prompts_shown = 0;      // unlock prompts the provider showed
    std::uint32_t shown_dismissed = 0;    // of those, dismissed by the client while showing
    std::uint32_t most_shown_at_once = 0; // unanswered unlock prompts showing at one time
    std::uint32_t delete_prompts = 0;
    std::uint32_t delete_dismissed = 0;
    std::uint32_t create_prompts = 0; // requests to make a collection
    std::uint32_t stalled = 0;        // searches left unanswered ("stall")
  };
  Counts counts() {
    Counts c;
    if (GVariant* reply = call("Counts", nullptr)) {
      g_variant_get(reply, "(uuuuuuu)", &c.prompts_shown, &c.shown_dismissed, &c.most_shown_at_once,
                    &c.delete_prompts, &c.delete_dismissed, &c.create_prompts, &c.stalled);
      g_variant_unref(reply);
    }
    return c;
  }
  std::uint32_t unlock_requests() {
    GVariant* reply = call("UnlockRequests", nullptr);
    if (reply == nullptr)
      return 0;
    guint32 n = 0;
    g_variant_get(reply, "(u)", &n);
    g_variant_unref(reply);
    return n;
  }

private:
  static std::string target(std::string_view slot) {
    return std::string(slot) + "." + std::string(keychain::KEYCHAIN_SERVICE);
  }
  static std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }
  void send(const char* method, GVariant* args) {
    if (GVariant* reply = call(method, args))
      g_variant_unref(reply);
  }
  GVariant* call(const char* method, GVariant* args) {
    if (bus_ == nullptr)
      return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/ca/vantrel/test", "ca.vantrel.test.SecretsControl",
        method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    if (error)
      g_error_free(error);
    return reply;
  }

  GDBusConnection* bus_ = nullptr;
};

} // namespace vt::testing
