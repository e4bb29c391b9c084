#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encoding/base64url.hpp"
#include "fake_service.hpp"
#include "keychain/command_scope.hpp"
#include "keychain/keychain.hpp"
#include "scripted_secret_service.hpp"
#include "session/session_cache.hpp"
#include "session/session_commands.hpp"
#include "session/session_pack.hpp"
#include "signin/enroll.hpp"
#include "wait_scale.hpp"

namespace vt::app {
namespace {

using keychain::ACTIVE_SESSION_SLOT;
using keychain::LEGACY_SESSION_SLOTS;

constexpr const char* kMeta =
    "{\"device_id\":\"dev-1\",\"enrollment_assurance\":\"a1\",\"host_instance\":\"h1\","
    "\"identity_id\":\"id-1\",\"profile_id\":\"p1\",\"token_expires_at\":\"2030-01-01\"}";
const std::string kNoAccess =
    ": Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

std::string key_text() { return encoding::base64url_encode(std::vector<std::uint8_t>(32, 0x07)); }

// The five older slots' values, in their order.
std::vector<std::string> legacy_values() {
  return {key_text(), "old-device-token", kMeta, "old-user-token", "https://old.example"};
}

std::optional<std::string> slot(std::string_view name) {
  auto r = keychain::keychain_get(name);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::nullopt;
}

// An install from before the active slot, signed out by switching to an identity it never
// saved; the next start must not bring the old session back from the older slots.
TEST(SessionOnGnomeKeyring, SignOutBySwitchingLastsIntoTheNextStart) {
  const char* start = std::getenv("VANTREL_SESSION_START");
  if (start == nullptr)
    GTEST_SKIP() << "runs as two starts (two_starts.sh)";
  if (std::string(start) == "first") {
    for (std::size_t i = 0; i < LEGACY_SESSION_SLOTS.size(); ++i)
      ASSERT_TRUE(keychain::keychain_set(LEGACY_SESSION_SLOTS[i], legacy_values()[i]).ok());
    ASSERT_TRUE(
        keychain::keychain_set("identity-session-v1::saved", "{\"origin\":\"https://s\"}").ok());
    ASSERT_TRUE(keychain::keychain_set("device-token::saved", "older per-identity").ok());

    auto before = load_session(); // migrates the older slots
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_TRUE(before->has_device_token);
    EXPECT_EQ(before->origin, "https://old.example");

    ASSERT_TRUE(identity_activate_cmd("never-saved").ok());
    auto after = load_session();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_FALSE(after->has_device_token);
    return;
  }
  auto status = load_session();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(status->has_device_key);
  EXPECT_FALSE(status->has_device_token);
  EXPECT_FALSE(status->has_user_token);
  EXPECT_EQ(status->origin, std::nullopt);
  EXPECT_FALSE(status->device.has_value());
  EXPECT_EQ(slot(ACTIVE_SESSION_SLOT), std::nullopt);
  for (auto legacy : LEGACY_SESSION_SLOTS)
    EXPECT_EQ(slot(legacy), std::nullopt) << legacy;
  EXPECT_EQ(slot("identity-session-v1::saved"), "{\"origin\":\"https://s\"}");
  EXPECT_EQ(slot("device-token::saved"), "older per-identity");
}

// A refused unlock is an error of the load, not an empty session: it asks once, reads none of
// the older slots, and the next command asks again.
TEST(SessionOnScriptedProvider, RefusedUnlockFailsTheLoadAndAsksOnce) {
  if (std::getenv("VANTREL_SCRIPTED_SECRETS") == nullptr)
    GTEST_SKIP() << "needs the scripted provider";
  SessionPack pack;
  pack.device_token = "active-token";
  pack.origin = "https://active.example";
  const std::string error = "keychain get active-session-v1" + kNoAccess;
  for (const char* flavour : {"hide", "expose"}) {
    SCOPED_TRACE(flavour);
    vt::testing::ScriptedSecrets secrets;
    secrets.reset();
    secrets.configure(flavour, "dismiss");
    secrets.seed(ACTIVE_SESSION_SLOT, *encode_session_pack(pack));
    for (std::size_t i = 0; i < LEGACY_SESSION_SLOTS.size(); ++i)
      secrets.seed(LEGACY_SESSION_SLOTS[i], legacy_values()[i]);
    secrets.set_locked(true);
    reset_session_cache_for_testing();

    auto first = load_session();
    EXPECT_EQ(first.ok() ? "ok" : first.error(), error);
    EXPECT_EQ(secrets.unlock_requests(), 1u);
    auto second = load_session();
    EXPECT_EQ(second.ok() ? "ok" : second.error(), error);
    EXPECT_EQ(secrets.unlock_requests(), 2u);

    secrets.configure(flavour, "accept");
    auto opened = load_session();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->has_device_token);
    EXPECT_EQ(opened->origin, "https://active.example");
    EXPECT_EQ(secrets.unlock_requests(), 3u);
  }
}

// The process that owns the Secret Service name now; 0 when nobody owns it.
guint32 secrets_owner_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return pid;
}

// Calls a method of the login keyring's collection or of the service; true when it answered.
bool keyring_call(const char* path, const char* interface_name, const char* method, GVariant* args,
                  bool* flag = nullptr) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface_name, method,
                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr && flag != nullptr) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    *flag = g_variant_get_boolean(boxed) != FALSE;
    g_variant_unref(boxed);
  }
  if (reply != nullptr)
    g_variant_unref(reply);
  g_object_unref(bus);
  return reply != nullptr;
}

constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

bool keyring_locked() {
  bool locked = false;
  EXPECT_TRUE(keyring_call(kDefaultCollection, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                           &locked));
  return locked;
}

// Until `done` holds, or the hang guard `guard` (scaled) runs out; whether it holds.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  const auto until = std::chrono::steady_clock::now() + vt::test::scaled(guard);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return done();
    g_usleep(20 * 1000);
  }
  return true;
}

// Blocks until a visible window matches the xdotool search `match` (the window ids, one a
// line), or the scaled hang guard runs out: the shell text of a command that fails then.
std::string shown_window(const char* match) {
  const auto guard =
      std::chrono::duration_cast<std::chrono::seconds>(vt::test::scaled(std::chrono::seconds(20)));
  return "timeout " + std::to_string(guard.count()) + " xdotool search --sync --onlyvisible " +
         match;
}

std::chrono::seconds seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
}

// How long a command may take: one answer wait, plus 10 s for the rest of it (a sign-in's HTTP
// exchange and key, the bus), scaled with the machine. At the factor of an 8-core machine's
// normal tree (2) that stays short of a second answer wait.
const std::chrono::milliseconds kBound =
    keychain::kAnswerWait + vt::test::scaled(std::chrono::seconds(10));

// How a call ended and how long it took.
struct Timed {
  std::string outcome;
  std::chrono::seconds took{};
};

std::string status_text(const Result<SessionStatus>& status) {
  if (!status.ok())
    return status.error();
  return status->has_device_token ? "signed in" : "signed out";
}

// A user the fake service knows, with the user token a sign-in got from the broker.
void seed_user(test::FakeService& svc) {
  svc.seed(R"({"users":{"idn_1":{"display_name":"Ada","primary_email":"ada@example.test"}},)"
           R"("user_tokens":{"ut-1":"idn_1"}})");
}

Timed sign_in(test::FakeService& svc) {
  const auto start = std::chrono::steady_clock::now();
  auto enrolled = enroll_and_store_device(svc.origin(), "ut-1", "laptop");
  return {enrolled.ok() ? "ok" : enrolled.error(), seconds_since(start)};
}

// A sign-in finishing on a worker of the blocking pool, and the page loading the session on the
// event loop once the store's question is up (`asked` waits for it): how each ended.
std::pair<Timed, Timed> sign_in_while_loading(const std::function<bool()>& asked) {
  test::FakeService svc;
  seed_user(svc);
  std::promise<Timed> enrolled;
  std::thread worker([&] { enrolled.set_value(sign_in(svc)); });
  EXPECT_TRUE(asked()) << "the sign-in's store call never got to its question";
  const auto start = std::chrono::steady_clock::now();
  const std::string loaded = status_text(load_session());
  Timed load{loaded, seconds_since(start)};
  worker.join();
  return {enrolled.get_future().get(), load};
}

// The keyring's prompter shows a dialog (its window has no name, only its class), waited for.
const char* const kPrompter = "--class gcr-prompter";
bool prompter_showing() {
  return std::system((shown_window(kPrompter) + " >/dev/null 2>&1").c_str()) == 0;
}

// gnome-keyring locked, as after an auto-login: its own prompter shows the unlock dialog and
// nobody answers it. Each command gives up after the bounded wait with no storage access, and
// the keyring that was running still runs and still answers for the name.
TEST(SessionOnLockedGnomeKeyring, UnansweredUnlockDialogLeavesTheKeyringRunning) {
  if (std::getenv("VANTREL_KEYRING_PROMPTER") == nullptr)
    GTEST_SKIP() << "needs gnome-keyring with its prompter on a display";
  SessionPack pack;
  pack.device_token = "active-token";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
  const char* collection = kDefaultCollection;
  ASSERT_TRUE(keyring_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(&collection, 1))));
  ASSERT_TRUE(keyring_locked());
  const guint32 keyring = secrets_owner_pid();
  ASSERT_NE(keyring, 0u);

  reset_session_cache_for_testing();
  auto start = std::chrono::steady_clock::now();
  auto cleared = clear_session();
  EXPECT_EQ(cleared.ok() ? "ok" : cleared.error(), "keychain delete active-session-v1" + kNoAccess);
  EXPECT_LT(seconds_since(start).count(), 60);
  g_usleep(2 * G_USEC_PER_SEC); // an abort comes right after the command's last call
  EXPECT_EQ(secrets_owner_pid(), keyring);

  // The next command, as a start-up after it: the dialog is still up, and it is not asked twice.
  reset_session_cache_for_testing();
  start = std::chrono::steady_clock::now();
  auto loaded = load_session();
  EXPECT_EQ(loaded.ok() ? "ok" : loaded.error(), "keychain get active-session-v1" + kNoAccess);
  EXPECT_LT(seconds_since(start).count(), 60);
  g_usleep(2 * G_USEC_PER_SEC);
  EXPECT_EQ(secrets_owner_pid(), keyring);

  // The dialog answered at last, the session reads as it is stored.
  ASSERT_EQ(std::system(("w=$(" + shown_window(kPrompter) +
                         " | tail -n 1) && xdotool windowfocus --sync \"$w\" && "
                         "xdotool type --delay 30 pw && xdotool key Return")
                            .c_str()),
            0);
  EXPECT_TRUE(wait_until([] { return !keyring_locked(); }, std::chrono::seconds(10)));
  reset_session_cache_for_testing();
  auto opened = load_session();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->has_device_token);
  EXPECT_EQ(secrets_owner_pid(), keyring);
}

// How many delete confirmations KeePassXC showed, as run_in_keepassxc.sh logs its dialogs.
std::size_t delete_dialogs() {
  std::ifstream in(std::getenv("VANTREL_KEEPASSXC_ANSWERED"));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.ends_with(" delete") ? 1 : 0;
  return n;
}

void answer_deletes(const char* how) {
  std::ofstream(std::getenv("VANTREL_KEEPASSXC_DELETE_ANSWER")) << how;
}

// KeePassXC at its own settings, its database without a recycle bin: each delete is confirmed
// in a dialog. A sign-out whose confirmation is dismissed, or left open, says that the session
// stayed, and the next start still finds it.
TEST(SessionOnKeePassXCDefaults, DeclinedSignOutSaysSoAndTheNextStartStillReadsTheSession) {
  const char* start = std::getenv("VANTREL_SESSION_START");
  if (start == nullptr || std::getenv("VANTREL_KEEPASSXC_DELETE_ANSWER") == nullptr)
    GTEST_SKIP() << "runs as two starts against KeePassXC with its dialogs answered";
  if (std::string(start) == "first") {
    SessionPack pack;
    pack.device_token = "active-token";
    pack.origin = "https://active.example";
    ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
    ASSERT_TRUE(ensure_session_cache().ok());
    const guint32 keepassxc = secrets_owner_pid();

    answer_deletes("dismiss");
    auto dismissed = clear_session();
    EXPECT_EQ(dismissed.ok() ? "ok" : dismissed.error(),
              "keychain delete active-session-v1" + kNoAccess);
    EXPECT_EQ(delete_dialogs(), 1u); // the older slots are not asked about

    answer_deletes("leave");
    const auto begun = std::chrono::steady_clock::now();
    auto unanswered = clear_session();
    EXPECT_EQ(unanswered.ok() ? "ok" : unanswered.error(),
              "keychain delete active-session-v1" + kNoAccess);
    EXPECT_LT(seconds_since(begun).count(), 60);
    EXPECT_EQ(delete_dialogs(), 2u);
    // A second sign-out while that dialog is still open waits on it, and shows no second one.
    const auto again = std::chrono::steady_clock::now();
    auto still_open = clear_session();
    EXPECT_EQ(still_open.ok() ? "ok" : still_open.error(),
              "keychain delete active-session-v1" + kNoAccess);
    EXPECT_LT(seconds_since(again).count(), 60);
    EXPECT_EQ(delete_dialogs(), 2u);
    // The user closes the dialog the app gave up on: KeePassXC keeps running.
    answer_deletes("dismiss");
    EXPECT_TRUE(wait_until(
        [] {
          return std::system(
                     "xdotool search --onlyvisible --name '^Delete entr' >/dev/null 2>&1") != 0;
        },
        std::chrono::seconds(10)));
    g_usleep(2 * G_USEC_PER_SEC);
    EXPECT_EQ(secrets_owner_pid(), keepassxc);
    return;
  }
  auto status = load_session();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->has_device_token);
  EXPECT_EQ(status->origin, "https://active.example");
}

// A scripted provider holding an active session and every older slot, then locked.
class SessionOnScriptedProviderLocked : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VANTREL_SCRIPTED_SECRETS") == nullptr)
      GTEST_SKIP() << "needs the scripted provider";
  }
  void locked_session(const char* flavour, const char* unlock) {
    SessionPack pack;
    pack.device_token = "active-token";
    secrets.reset();
    secrets.configure(flavour, unlock);
    secrets.seed(ACTIVE_SESSION_SLOT, *encode_session_pack(pack));
    for (std::size_t i = 0; i < LEGACY_SESSION_SLOTS.size(); ++i)
      secrets.seed(LEGACY_SESSION_SLOTS[i], legacy_values()[i]);
    secrets.set_locked(true);
    reset_session_cache_for_testing();
  }
  vt::testing::ScriptedSecrets secrets;
};

// Every prompt dismissed: one sign-out asks once, tells that the session stayed in the store,
// and is signed out for the rest of the run all the same.
TEST_F(SessionOnScriptedProviderLocked, RefusedClearSessionAsksOnceAndSaysTheSessionStayed) {
  for (const char* flavour : {"hide", "expose"}) {
    SCOPED_TRACE(flavour);
    locked_session(flavour, "dismiss");
    auto cleared = clear_session();
    EXPECT_EQ(cleared.ok() ? "ok" : cleared.error(),
              "keychain delete active-session-v1" + kNoAccess);
    EXPECT_EQ(secrets.unlock_requests(), 1u);
    EXPECT_TRUE(secrets.stored(ACTIVE_SESSION_SLOT).has_value());
    auto status = load_session();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_FALSE(status->has_device_token);
    EXPECT_EQ(secrets.unlock_requests(), 1u);
  }
}

// A declined delete confirmation is one question too: the slots after it are not asked about.
TEST_F(SessionOnScriptedProviderLocked, DeclinedDeleteEndsTheSignOutsQuestions) {
  locked_session("hide", "accept");
  secrets.configure_delete("decline");
  auto cleared = clear_session();
  EXPECT_EQ(cleared.ok() ? "ok" : cleared.error(), "keychain delete active-session-v1" + kNoAccess);
  EXPECT_EQ(secrets.counts().delete_prompts, 1u);
  for (auto legacy : LEGACY_SESSION_SLOTS)
    EXPECT_TRUE(secrets.stored(legacy).has_value()) << legacy;

  // Accepted, every slot goes and the sign-out is done.
  locked_session("hide", "accept");
  secrets.configure_delete("accept");
  auto done = clear_session();
  EXPECT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(secrets.stored(ACTIVE_SESSION_SLOT), std::nullopt);
  for (auto legacy : LEGACY_SESSION_SLOTS)
    EXPECT_EQ(secrets.stored(legacy), std::nullopt) << legacy;
}

// A prompt nobody answers, and a provider that answers nothing: the sign-out and the start-up
// load each wait once, not once per slot.
TEST_F(SessionOnScriptedProviderLocked, UnansweredStoreBoundsEveryCommand) {
  locked_session("hide", "silent");
  auto start = std::chrono::steady_clock::now();
  auto cleared = clear_session();
  EXPECT_EQ(cleared.ok() ? "ok" : cleared.error(), "keychain delete active-session-v1" + kNoAccess);
  EXPECT_LT(seconds_since(start).count(), 50);

  reset_session_cache_for_testing();
  start = std::chrono::steady_clock::now();
  {
    const keychain::CommandScope start_up; // as the set-up hook loads it
    auto loaded = ensure_session_cache();
    EXPECT_EQ(loaded.ok() ? "ok" : loaded.error(), "keychain get active-session-v1" + kNoAccess);
  }
  EXPECT_LT(seconds_since(start).count(), 50);
  const auto counts = secrets.counts();
  EXPECT_EQ(counts.prompts_shown, 1u);
  EXPECT_EQ(counts.shown_dismissed, 0u);

  locked_session("stall", "accept");
  start = std::chrono::steady_clock::now();
  cleared = clear_session();
  EXPECT_EQ(cleared.ok() ? "ok" : cleared.error(), "keychain delete active-session-v1" + kNoAccess);
  EXPECT_LT(seconds_since(start).count(), 50);
}

// The sign-in's store on a worker meets a locked store whose question nobody answers, while the
// page loads the session: the load waits for the worker's store call, and not a second time on
// the same question.
TEST_F(SessionOnScriptedProviderLocked, SignInOnAWorkerAndTheLoadShareOneWait) {
  // A question nobody answers, and a provider that answers nothing at all.
  for (const char* flavour : {"hide", "stall"}) {
    SCOPED_TRACE(flavour);
    locked_session(flavour, "silent");
    if (std::string(flavour) == "stall")
      secrets.set_locked(false); // nothing to ask: its searches go unanswered
    auto [enrolled, loaded] = sign_in_while_loading([&] {
      return wait_until(
          [&] {
            const auto counts = secrets.counts();
            return std::string(flavour) == "stall" ? counts.stalled > 0 : counts.prompts_shown > 0;
          },
          std::chrono::seconds(20));
    });
    EXPECT_EQ(enrolled.outcome, "keychain get active-session-v1" + kNoAccess);
    EXPECT_LT(enrolled.took, kBound);
    EXPECT_EQ(loaded.outcome, "keychain get active-session-v1" + kNoAccess);
    EXPECT_LT(loaded.took, kBound);
    EXPECT_LE(secrets.counts().prompts_shown, 1u);
  }
}

// The same on gnome-keyring, locked, with its own prompter showing the unlock dialog.
TEST(SessionOnLockedGnomeKeyringSignIn, SignInOnAWorkerAndTheLoadShareOneWait) {
  if (std::getenv("VANTREL_KEYRING_PROMPTER") == nullptr)
    GTEST_SKIP() << "needs gnome-keyring with its prompter on a display";
  SessionPack pack;
  pack.device_token = "active-token";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(pack)).ok());
  const char* collection = kDefaultCollection;
  ASSERT_TRUE(keyring_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(&collection, 1))));
  ASSERT_TRUE(keyring_locked());
  reset_session_cache_for_testing();

  auto [enrolled, loaded] = sign_in_while_loading(prompter_showing);
  EXPECT_EQ(enrolled.outcome, "keychain get active-session-v1" + kNoAccess);
  EXPECT_LT(enrolled.took, kBound);
  EXPECT_EQ(loaded.outcome, "keychain get active-session-v1" + kNoAccess);
  EXPECT_LT(loaded.took, kBound);
}

// Types the password for a new keyring into the prompter's dialog, twice (password, confirm).
bool answer_new_keyring() {
  return std::system(("w=$(" + shown_window(kPrompter) +
                      " | tail -n 1) && xdotool windowfocus --sync \"$w\" && "
                      "xdotool type --delay 30 pw && xdotool key Tab && "
                      "xdotool type --delay 30 pw && xdotool key Return")
                         .c_str()) == 0;
}

// gnome-keyring started by the bus on a new account: no keyring at all, so the first sign-in's
// write makes one, and the prompter asks for its password. Left unanswered, the sign-in gives up
// within the bound, and the page's load meanwhile finds the new session in the cache. Answered,
// the next sign-in stores the session, which the next start reads.
TEST(SessionOnGnomeKeyringWithoutKeyring, FirstSignInAsksForTheNewKeyringWithinTheBound) {
  if (std::getenv("VANTREL_KEYRING_EMPTY") == nullptr)
    GTEST_SKIP() << "needs gnome-keyring with no keyring and its prompter on a display";
  auto [enrolled, loaded] = sign_in_while_loading(prompter_showing);
  EXPECT_EQ(enrolled.outcome, "keychain set active-session-v1" + kNoAccess);
  EXPECT_LT(enrolled.took, kBound);
  EXPECT_EQ(loaded.outcome, "signed in"); // from the cache, for this run
  EXPECT_LT(loaded.took, kBound);
  reset_session_cache_for_testing();
  EXPECT_EQ(status_text(load_session()), "signed out");

  // The dialog still up is the one the next sign-in waits on; the user answers it.
  test::FakeService svc;
  seed_user(svc);
  auto answered = std::async(std::launch::async, answer_new_keyring);
  const Timed again = sign_in(svc);
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(again.outcome, "ok");
  EXPECT_LT(again.took, kBound);
  reset_session_cache_for_testing();
  auto next_start = load_session();
  EXPECT_EQ(status_text(next_start), "signed in");
  if (next_start.ok()) {
    EXPECT_EQ(next_start->origin, svc.origin());
  }
}

// KWallet's dialog that makes the first wallet is showing, waited for.
const char* const kKWalletDialog = "--class kwalletd5";
bool kwallet_dialog_showing() {
  return std::system((shown_window(kKWalletDialog) + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes the first wallet in KWallet's dialog: the classic (blowfish) kind, then its password,
// twice.
bool answer_new_wallet() {
  return std::system(
             ("w=$(" + shown_window(kKWalletDialog) +
              " | tail -n 1) && sleep 0.5 && "
              "xdotool windowfocus --sync \"$w\" && xdotool mousemove --window \"$w\" 109 167 "
              "click 1 && sleep 0.5 && xdotool key Return && sleep 1 && "
              "xdotool type --delay 30 pw && xdotool key Tab && xdotool type --delay 30 pw && "
              "sleep 0.5 && xdotool key Return")
                 .c_str()) == 0;
}

// KWallet on a new account: no wallet yet, so the first sign-in's write makes one and KWallet
// asks how. Left unanswered, the sign-in gives up within the bound and the page's load meanwhile
// reads the new session from the cache; answered, the next sign-in stores the session.
TEST(SessionOnKWalletWithoutWallet, FirstSignInAsksForTheNewWalletWithinTheBound) {
  if (std::getenv("VANTREL_KWALLET") == nullptr)
    GTEST_SKIP() << "needs KWallet with no wallet on a display";
  auto [enrolled, loaded] = sign_in_while_loading(kwallet_dialog_showing);
  EXPECT_EQ(enrolled.outcome, "keychain set active-session-v1" + kNoAccess);
  EXPECT_LT(enrolled.took, kBound);
  EXPECT_EQ(loaded.outcome, "signed in");
  EXPECT_LT(loaded.took, kBound);

  test::FakeService svc;
  seed_user(svc);
  auto answered = std::async(std::launch::async, answer_new_wallet);
  const Timed again = sign_in(svc);
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(again.outcome, "ok");
  EXPECT_LT(again.took, kBound);
  reset_session_cache_for_testing();
  auto next_start = load_session();
  EXPECT_EQ(status_text(next_start), "signed in");
  if (next_start.ok()) {
    EXPECT_EQ(next_start->origin, svc.origin());
  }
}

// One call to the Secret Service; the reply, or null.
GVariant* secrets_call(const std::string& path, const char* interface_name, const char* method,
                       GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path.c_str(),
                                                interface_name, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

constexpr const char* kService = "org.freedesktop.Secret.Service";
constexpr const char* kServicePath = "/org/freedesktop/secrets";

std::string default_alias() {
  GVariant* reply =
      secrets_call(kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"));
  std::string out;
  if (reply != nullptr) {
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    out = path;
    g_variant_unref(reply);
  }
  return out;
}

bool collection_locked(const std::string& path) {
  GVariant* reply =
      secrets_call(path, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  bool locked = false;
  if (reply != nullptr) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    locked = g_variant_get_boolean(boxed) != FALSE;
    g_variant_unref(boxed);
    g_variant_unref(reply);
  }
  return locked;
}

// Locks or unlocks one collection as the user would, through its prompt (answered by
// run_in_keepassxc.sh).
bool set_locked(const std::string& path, bool locked) {
  const char* objects[] = {path.c_str()};
  GVariant* reply = secrets_call(kServicePath, kService, locked ? "Lock" : "Unlock",
                                 g_variant_new("(@ao)", g_variant_new_objv(objects, 1)));
  if (reply == nullptr)
    return false;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
  if (std::string(prompt) != "/") {
    if (GVariant* shown = secrets_call(prompt, "org.freedesktop.Secret.Prompt", "Prompt",
                                       g_variant_new("(s)", "")))
      g_variant_unref(shown);
  }
  g_variant_unref(reply);
  return wait_until([&] { return collection_locked(path) == locked; }, std::chrono::seconds(20));
}

// How many items of the active slot the provider holds, unlocked or locked.
std::size_t active_slot_items() {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", "ca.vantrel.desktop");
  g_variant_builder_add(&attributes, "{ss}", "target", "active-session-v1.ca.vantrel.desktop");
  GVariant* reply =
      secrets_call(kServicePath, kService, "SearchItems", g_variant_new("(a{ss})", &attributes));
  std::size_t n = 0;
  if (reply != nullptr) {
    GVariant* unlocked = nullptr;
    GVariant* locked = nullptr;
    g_variant_get(reply, "(@ao@ao)", &unlocked, &locked);
    n = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
  }
  return n;
}

// Makes the other database tab the active one, as the user does; KeePassXC moves the default
// alias with it.
bool switch_tab_to(const std::string& collection) {
  if (std::system("w=$(xdotool search --onlyvisible --name ' - KeePassXC$' | head -n 1) && "
                  "xdotool windowfocus --sync \"$w\" key ctrl+Tab") != 0)
    return false;
  return wait_until([&] { return default_alias() == collection; }, std::chrono::seconds(5));
}

std::size_t unlock_dialogs() {
  std::ifstream in(std::getenv("VANTREL_KEEPASSXC_ANSWERED"));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.ends_with(" accept") || line.ends_with(" dismiss") ? 1 : 0;
  return n;
}

void answer_unlocks(const char* how) {
  std::ofstream(std::getenv("VANTREL_KEEPASSXC_ANSWER")) << how;
}

// KeePassXC with two databases: the user signed in while the first one's tab was active, then
// works in the second, and the first locks itself. KeePassXC leaves a locked database out of
// every search, and the default alias now names the other one.
TEST(SessionOnKeePassXCTwoDatabases, ALockedDatabaseHoldingTheSessionIsNeverTakenAsEmpty) {
  if (std::getenv("VANTREL_KEEPASSXC_SECOND_DB") == nullptr ||
      std::getenv("VANTREL_KEEPASSXC_ANSWER") == nullptr)
    GTEST_SKIP() << "needs KeePassXC with two databases and its dialogs answered";
  const std::string first = "/org/freedesktop/secrets/collection/vantrel";
  const std::string second = "/org/freedesktop/secrets/collection/second";
  ASSERT_TRUE(switch_tab_to(first));
  SessionPack old_session;
  old_session.device_token = "old-token";
  old_session.origin = "https://old.example";
  ASSERT_TRUE(keychain::keychain_set(ACTIVE_SESSION_SLOT, *encode_session_pack(old_session)).ok());
  ASSERT_TRUE(switch_tab_to(second));
  answer_unlocks("dismiss");
  ASSERT_TRUE(set_locked(first, true));

  // The start asks once, and a refusal is no storage access, never "signed out".
  reset_session_cache_for_testing();
  EXPECT_EQ(status_text(load_session()), "keychain get active-session-v1" + kNoAccess);
  EXPECT_EQ(unlock_dialogs(), 1u);
  // A sign-out that cannot reach the first database says the session stayed.
  auto cleared = clear_session();
  EXPECT_EQ(cleared.ok() ? "ok" : cleared.error(), "keychain delete active-session-v1" + kNoAccess);
  EXPECT_EQ(unlock_dialogs(), 2u);

  // A new sign-in, the unlock answered: the session is replaced where it lives.
  answer_unlocks("accept");
  test::FakeService svc;
  seed_user(svc);
  EXPECT_EQ(sign_in(svc).outcome, "ok");
  EXPECT_EQ(unlock_dialogs(), 3u);
  if (collection_locked(first)) {
    ASSERT_TRUE(set_locked(first, false));
  }
  EXPECT_EQ(active_slot_items(), 1u);
  reset_session_cache_for_testing();
  auto next_start = load_session();
  EXPECT_EQ(status_text(next_start), "signed in");
  if (next_start.ok()) {
    EXPECT_EQ(next_start->origin, svc.origin());
  }
}

} // namespace
} // namespace vt::app
