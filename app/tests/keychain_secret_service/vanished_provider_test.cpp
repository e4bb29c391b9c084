#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>

#include "keychain/command_scope.hpp"
#include "keychain/keychain.hpp"
#include "wait_scale.hpp"

namespace vt::keychain {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSlot = "vanish-probe";
const std::string kNoAccess =
    "keychain get vanish-probe: Couldn't access platform secure storage: Windows "
    "ERROR_NO_SUCH_LOGON_SESSION";

GVariant* bus_call(const char* name, const char* path, const char* interface_name,
                   const char* method, GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface_name, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The process that holds the Secret Service name; 0 for none.
guint32 provider_pid() {
  GVariant* reply =
      bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
  guint32 pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return pid;
}

bool lock_default_keyring() {
  const char* collection = "/org/freedesktop/secrets/aliases/default";
  GVariant* reply = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(@ao)", g_variant_new_objv(&collection, 1)));
  if (reply != nullptr)
    g_variant_unref(reply);
  return reply != nullptr;
}

// Until a window of the keyring's prompter shows, or the hang guard ends.
bool prompter_shows() {
  const auto until = Clock::now() + test::scaled(std::chrono::seconds(20));
  while (Clock::now() < until) {
    if (std::system("xdotool search --onlyvisible --name . >/dev/null 2>&1") == 0)
      return true;
    g_usleep(100 * 1000);
  }
  return false;
}

// gnome-keyring, locked, dies while its unlock dialog is up. The command that asked ends at once
// with no storage access: no user is left to answer, so it neither waits out the answer wait
// nor stops the commands already running. One of those, once a keyring is back on the bus,
// reaches it.
TEST(ProviderVanishes, DuringTheUnlockDialogTheCommandEndsAndALaterOneReachesTheNext) {
  if (std::getenv("VANTREL_KEYRING_PROMPTER") == nullptr)
    GTEST_SKIP() << "needs gnome-keyring with its prompter on a display";
  ASSERT_TRUE(keychain_set(kSlot, "kept").ok());
  ASSERT_TRUE(lock_default_keyring());
  const guint32 keyring = provider_pid();
  ASSERT_NE(keyring, 0u);

  const CommandScope running; // a command that started before and is still running
  const auto started = Clock::now();
  auto asked = std::async(std::launch::async, [] {
    auto r = keychain_get(kSlot);
    return std::make_pair(r.ok() ? std::string("ok") : r.error(), Clock::now());
  });
  ASSERT_TRUE(prompter_shows());
  ASSERT_EQ(kill(static_cast<pid_t>(keyring), SIGKILL), 0);
  const auto [outcome, ended] = asked.get();
  EXPECT_EQ(outcome, kNoAccess);
  EXPECT_LT(ended - started, kAnswerWait);

  ASSERT_EQ(std::system("printf pw | gnome-keyring-daemon --unlock --components=secrets "
                        ">/dev/null"),
            0);
  const auto until = Clock::now() + test::scaled(std::chrono::seconds(20));
  while (provider_pid() == 0 && Clock::now() < until)
    g_usleep(50 * 1000);
  auto again = keychain_get(kSlot);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, "kept");
}

} // namespace
} // namespace vt::keychain
