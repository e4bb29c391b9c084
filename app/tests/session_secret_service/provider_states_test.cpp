#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "keychain/command_scope.hpp"
#include "keychain/keychain.hpp"
#include "session/session_cache.hpp"
#include "session/session_commands.hpp"
#include "session/session_pack.hpp"
#include "signin/enroll.hpp"
#include "wait_scale.hpp"

namespace vt::app {
namespace {

using keychain::ACTIVE_SESSION_SLOT;
using Clock = std::chrono::steady_clock;

const std::string kNoAccess =
    ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

GVariant* call(const char* name, const std::string& path, const char* interface_name,
               const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(session_bus(), name, path.c_str(), interface_name, method,
                                     args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

bool called(GVariant* reply) {
  if (reply != nullptr)
    g_variant_unref(reply);
  return reply != nullptr;
}

pid_t provider_pid() {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", kSecrets));
  guint32 pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return static_cast<pid_t>(pid);
}

bool locked(const std::string& collection) {
  GVariant* reply = call(kSecrets, collection, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  bool out = true;
  if (reply != nullptr) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    out = g_variant_get_boolean(boxed) != FALSE;
    g_variant_unref(boxed);
    g_variant_unref(reply);
  }
  return out;
}

// Starts gnome-keyring with the login keyring unlocked (or unlocks the one the bus started), and
// waits for it to answer for the name.
bool start_keyring() {
  if (std::system("printf pw | gnome-keyring-daemon --replace --unlock --components=secrets "
                  ">/dev/null 2>&1") != 0)
    return false;
  const auto until = Clock::now() + test::scaled(std::chrono::seconds(20));
  while (Clock::now() < until) {
    if (provider_pid() != 0 && !locked(kLogin))
      return true;
    g_usleep(50 * 1000);
  }
  return false;
}

void kill_keyring() {
  const pid_t pid = provider_pid();
  if (pid == 0)
    return;
  kill(pid, SIGKILL);
  const auto until = Clock::now() + test::scaled(std::chrono::seconds(20));
  while (provider_pid() == pid && Clock::now() < until)
    g_usleep(20 * 1000);
}

// gnome-keyring's own way of making a keyring with a known password, with no prompt.
bool make_keyring(const char* label, std::string& path) {
  GVariant* opened = call(kSecrets, kServicePath, kService, "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (opened == nullptr)
    return false;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", nullptr, &session);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(label));
  GVariant* secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw2", 3, 1), "text/plain");
  GVariant* made =
      call(kSecrets, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
           "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, secret));
  g_variant_unref(opened);
  if (made == nullptr)
    return false;
  const gchar* made_path = nullptr;
  g_variant_get(made, "(&o)", &made_path);
  path = made_path;
  g_variant_unref(made);
  return true;
}

bool lock(const std::string& collection) {
  const char* objects[] = {collection.c_str()};
  return called(call(kSecrets, kServicePath, kService, "Lock",
                     g_variant_new("(@ao)", g_variant_new_objv(objects, 1))));
}

bool prompter_showing() {
  return std::system("xdotool search --onlyvisible --name . >/dev/null 2>&1") == 0;
}

void seed_user(test::FakeService& svc) {
  svc.seed(R"({"users":{"idn_1":{"display_name":"Ada","primary_email":"ada@example.test"}},)"
           R"("user_tokens":{"ut-1":"idn_1"}})");
}

std::string sign_in(test::FakeService& svc) {
  auto enrolled = enroll_and_store_device(svc.origin(), "ut-1", "laptop");
  return enrolled.ok() ? "ok" : enrolled.error();
}

// gnome-keyring with the session in the login keyring, unlocked as the login leaves it, and the
// default alias on a second keyring that is locked: the session is read where it is, and a new
// sign-in replaces it there, with no question asked.
TEST(SessionWithTheDefaultKeyringLocked, IsReadAndReplacedInTheOpenLoginKeyring) {
  if (std::getenv("VANTREL_KEYRING_PROMPTER") == nullptr)
    GTEST_SKIP() << "needs gnome-keyring with its prompter on a display";
  SessionPack pack;
  pack.device_token = "active-token";
  pack.origin = "https://active.example";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
  std::string second;
  ASSERT_TRUE(make_keyring("Second", second));
  ASSERT_TRUE(called(call(kSecrets, kServicePath, kService, "SetAlias",
                          g_variant_new("(so)", "default", second.c_str()))));
  ASSERT_TRUE(lock(second));
  ASSERT_TRUE(locked(second));

  reset_session_cache_for_testing();
  auto start = load_session();
  ASSERT_TRUE(start.ok()) << start.error();
  EXPECT_TRUE(start->has_device_token);
  EXPECT_EQ(start->origin, "https://active.example");

  test::FakeService svc;
  seed_user(svc);
  EXPECT_EQ(sign_in(svc), "ok");
  reset_session_cache_for_testing();
  auto next = load_session();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->origin, svc.origin());
  EXPECT_FALSE(prompter_showing());
  EXPECT_TRUE(locked(second));
}

// The calls our process sends to the provider, counted by a filter on the bus connection that
// the store shares; at the chosen one the provider is killed or stopped before the call leaves.
struct Cut {
  std::atomic<bool> armed{false};
  std::atomic<int> calls{0};
  int at = 0;
  int signal = 0;
  pid_t pid = 0;
  std::mutex mutex;
  std::vector<std::string> seen;
};

GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                         gpointer data) {
  Cut& cut = *static_cast<Cut*>(data);
  if (incoming || !cut.armed ||
      g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const char* to = g_dbus_message_get_destination(message);
  if (to == nullptr || std::string(to) == "org.freedesktop.DBus")
    return message;
  const int n = ++cut.calls;
  {
    std::string seen =
        std::string(g_dbus_message_get_member(message)) + " " + g_dbus_message_get_path(message);
    if (seen.starts_with("Unlock ") && g_dbus_message_get_body(message) != nullptr) {
      gchar* body = g_variant_print(g_dbus_message_get_body(message), FALSE);
      seen.append(" ").append(body);
      g_free(body);
    }
    const std::lock_guard<std::mutex> lock(cut.mutex);
    cut.seen.push_back(std::move(seen));
  }
  if (n == cut.at)
    kill(cut.pid, cut.signal);
  return message;
}

class ProviderCut : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VANTREL_KEYRING_CUT") == nullptr)
      GTEST_SKIP() << "needs gnome-keyring that the test may kill";
    filter_ = g_dbus_connection_add_filter(session_bus(), on_message, &cut_, nullptr);
    seed_user(svc_);
  }
  void TearDown() override {
    if (filter_ != 0)
      g_dbus_connection_remove_filter(session_bus(), filter_);
  }

  // A sign-in with the provider cut at call `at` (0: never), from a start that read the stored
  // session; how it ended and how long it took.
  std::pair<std::string, Clock::duration> sign_in_cut(int at, int signal) {
    reset_session_cache_for_testing();
    cut_.calls = 0;
    cut_.at = at;
    cut_.signal = signal;
    cut_.pid = provider_pid();
    {
      const std::lock_guard<std::mutex> lock(cut_.mutex);
      cut_.seen.clear();
    }
    cut_.armed = true;
    const auto started = Clock::now();
    std::string outcome = sign_in(svc_);
    const auto took = Clock::now() - started;
    cut_.armed = false;
    return {outcome, took};
  }

  // The provider as it was: killed if it was cut, started again with the login keyring open.
  void restore() {
    if (cut_.pid != 0)
      kill(cut_.pid, SIGCONT);
    kill_keyring();
    ASSERT_TRUE(start_keyring());
  }

  // Each call of a sign-in in turn (or the chosen ones): the sign-in gives no storage access,
  // never another error, and ends within one answer wait and 10 s. Every sign-in is the first
  // one with its provider, so each makes the same calls.
  void cut_each(int signal, const std::vector<int>& only = {}) {
    restore();
    const auto whole = sign_in_cut(0, signal);
    ASSERT_EQ(whole.first, "ok");
    std::vector<std::string> names;
    {
      const std::lock_guard<std::mutex> lock(cut_.mutex);
      names = cut_.seen;
    }
    restore();
    ASSERT_GT(names.size(), 3u);
    std::vector<int> points = only;
    if (points.empty())
      for (int at = 1; at <= static_cast<int>(names.size()); ++at)
        points.push_back(at);
    for (const int at : points) {
      ASSERT_LE(at, static_cast<int>(names.size()));
      SCOPED_TRACE("cut at call " + std::to_string(at) + ": " +
                   names[static_cast<std::size_t>(at - 1)]);
      const auto [outcome, took] = sign_in_cut(at, signal);
      EXPECT_TRUE(outcome.ends_with(kNoAccess)) << outcome;
      EXPECT_LT(took, keychain::kAnswerWait + std::chrono::seconds(10));
      restore();
    }
  }

  Cut cut_;
  guint filter_ = 0;
  test::FakeService svc_;
};

TEST_F(ProviderCut, KilledAtEachCallOfASignInGivesNoStorageAccess) {
  SessionPack pack;
  pack.device_token = "active-token";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
  cut_each(SIGKILL);
}

// Stopped: at the first call (the process's first contact), at libsecret's first call after it
// (the service's properties, then the session: two bus time-outs in a row unbounded), and at
// the first item's properties that libsecret reads after a search.
TEST_F(ProviderCut, StoppedAtACallOfASignInGivesNoStorageAccessWithinTheBound) {
  SessionPack pack;
  pack.device_token = "active-token";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
  restore();
  const auto whole = sign_in_cut(0, SIGSTOP);
  ASSERT_EQ(whole.first, "ok");
  int item_properties = 0;
  {
    const std::lock_guard<std::mutex> lock(cut_.mutex);
    for (std::size_t i = 0; i < cut_.seen.size() && item_properties == 0; ++i)
      if (cut_.seen[i].starts_with("GetAll /org/freedesktop/secrets/collection/"))
        item_properties = static_cast<int>(i) + 1;
  }
  ASSERT_NE(item_properties, 0);
  cut_each(SIGSTOP, {1, 2, item_properties});
}

// Two locked keyrings that may hold a credential the command needs (the default one, and one
// that lists no items while locked) are asked about in one Unlock naming both.
TEST_F(ProviderCut, TwoLockedKeyringsAreAskedAboutInOneUnlock) {
  std::string second;
  ASSERT_TRUE(make_keyring("Second", second));
  ASSERT_TRUE(lock(kLogin));
  ASSERT_TRUE(lock(second));
  (void)sign_in_cut(0, 0); // counts the calls; nobody can answer the question here
  std::vector<std::string> unlocks;
  {
    const std::lock_guard<std::mutex> lock(cut_.mutex);
    for (const std::string& seen : cut_.seen)
      if (seen.starts_with("Unlock "))
        unlocks.push_back(seen);
  }
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_NE(unlocks[0].find(kLogin), std::string::npos) << unlocks[0];
  EXPECT_NE(unlocks[0].find(second), std::string::npos) << unlocks[0];
}

// A start that first waits for the session-cache lock (a sign-in holding it) waits on the
// user's answer only for what is left of its own answer wait.
TEST(SessionAnswerWait, CountsFromTheCommandsStartIncludingTheLockWait) {
  if (std::getenv("VANTREL_KEYRING_PROMPTER") == nullptr)
    GTEST_SKIP() << "needs gnome-keyring with its prompter on a display";
  SessionPack pack;
  pack.device_token = "active-token";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
  ASSERT_TRUE(lock(kLogin));
  reset_session_cache_for_testing();

  std::future<std::pair<std::string, Clock::duration>> loaded;
  {
    auto held = init_session_cache().lock();
    loaded = std::async(std::launch::async, [] {
      const auto started = Clock::now();
      auto status = load_session();
      return std::make_pair(status.ok() ? std::string("ok") : status.error(),
                            Clock::now() - started);
    });
    // The lock is held this long on purpose: the time the start spends waiting for it.
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(15)), std::future_status::timeout);
  }
  const auto [outcome, took] = loaded.get();
  EXPECT_EQ(outcome, "keychain get active-session-v1" + kNoAccess);
  EXPECT_LT(took, keychain::kAnswerWait + std::chrono::seconds(10));
}

} // namespace
} // namespace vt::app
