// The backend against a scripted provider that refuses unlocks the way the providers we could
// not drive from a test do (see scripted_secret_service.py). Run behind
// run_with_scripted_secrets.sh.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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

// An unlock prompt nobody answers is no storage access after the bounded wait. It is left
// standing, never dismissed while it shows, and the next call waits on it instead of showing a
// second one; once it is gone, the next call asks afresh.
TEST_F(ScriptedSecretService, UnansweredUnlockIsLeftStandingAndNotAskedTwice) {
  locked_with_kept("hide", "silent");
  EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
  EXPECT_EQ(outcome(keychain_delete(store_, "kept-slot")), "keychain delete kept-slot" + kNoAccess);
  // Still the one prompt, still unanswered.
  EXPECT_EQ(outcome(keychain_set(store_, "kept-slot", "new")),
            "keychain set kept-slot" + kNoAccess);
  const auto counts = secrets_.counts();
  EXPECT_EQ(counts.prompts_shown, 1u);
  EXPECT_EQ(counts.shown_dismissed, 0u);
  EXPECT_EQ(counts.most_shown_at_once, 1u);
  EXPECT_EQ(secrets_.stored("kept-slot"), "kept");

  locked_with_kept("expose", "accept"); // drops the standing prompt without a word
  auto value = keychain_get(store_, "kept-slot");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, "kept");
  EXPECT_EQ(secrets_.unlock_requests(), 1u);
}

// A Prompt call the provider refuses is an answer: no waiting out the bound.
TEST_F(ScriptedSecretService, RefusedPromptCallIsNoStorageAccessAtOnce) {
  locked_with_kept("hide", "fail");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A write the provider keeps with other bytes of the same length was not written.
TEST_F(ScriptedSecretService, ReadBackWithOtherBytesFailsTheWrite) {
  secrets_.seed("kept-slot", "kept");
  secrets_.garble_next_write();
  EXPECT_EQ(outcome(keychain_set(store_, "kept-slot", "news")),
            "keychain set kept-slot" + kNoAccess);
  secrets_.garble_next_write();
  EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "keychain set fresh" + kNoAccess);
  EXPECT_TRUE(keychain_set(store_, "fresh", "v").ok());
}

// A delete is done only when the item is gone: a declined, unanswered or ignored delete is no
// storage access and the item stays. An unanswered confirmation is not dismissed.
TEST_F(ScriptedSecretService, DeleteSucceedsOnlyWhenTheItemIsGone) {
  struct Case {
    const char* mode;
    bool deleted;
    std::uint32_t prompts;
    std::uint32_t dismissed;
  };
  for (const Case& c :
       {Case{"none", true, 0, 0}, Case{"accept", true, 1, 0}, Case{"decline", false, 1, 0},
        Case{"keep", false, 0, 0}, Case{"silent", false, 1, 0}}) {
    SCOPED_TRACE(c.mode);
    secrets_.reset();
    secrets_.configure_delete(c.mode);
    secrets_.seed("kept-slot", "kept");
    EXPECT_EQ(outcome(keychain_delete(store_, "kept-slot")),
              c.deleted ? "ok" : "keychain delete kept-slot" + kNoAccess);
    EXPECT_EQ(secrets_.stored("kept-slot"), c.deleted ? std::nullopt : std::optional("kept"));
    EXPECT_EQ(secrets_.counts().delete_prompts, c.prompts);
    EXPECT_EQ(secrets_.counts().delete_dismissed, c.dismissed);
  }
}

// Two items of one slot, as an older build left behind when it wrote beside a locked database:
// the newer one is read and replaced, and a delete takes both.
TEST_F(ScriptedSecretService, TwoItemsOfASlotReadAndReplaceTheNewer) {
  auto read = [&] {
    auto value = keychain_get(store_, "kept-slot");
    return value.ok() ? value->value_or("(none)") : value.error();
  };
  secrets_.seed("kept-slot", "older");
  secrets_.seed_another("kept-slot", "newer");
  EXPECT_EQ(read(), "newer");
  EXPECT_EQ(outcome(keychain_set(store_, "kept-slot", "newest")), "ok");
  EXPECT_EQ(read(), "newest");
  EXPECT_EQ(outcome(keychain_delete(store_, "kept-slot")), "ok");
  EXPECT_EQ(secrets_.stored("kept-slot"), std::nullopt);
}

// A provider that does not answer at all within the bus time-out is out of reach too.
TEST_F(ScriptedSecretService, UnansweredSearchIsNoStorageAccess) {
  secrets_.configure("stall", "accept");
  EXPECT_EQ(outcome(keychain_get(store_, "kept-slot")), "keychain get kept-slot" + kNoAccess);
}

// No collection at all yet, as on a new account whose keyring was never made: the write makes
// the default collection, and the provider's question for it is one answer wait, not for ever.
class ScriptedSecretServiceNoCollection : public ScriptedSecretService {
protected:
  void no_collection(const char* answer) {
    secrets_.reset();
    secrets_.configure("hide", answer);
    secrets_.remove_collection();
  }
};

TEST_F(ScriptedSecretServiceNoCollection, AnsweredQuestionMakesItAndStores) {
  no_collection("accept");
  EXPECT_EQ(outcome(keychain_get(store_, "fresh")), "ok"); // asks nothing
  EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "ok");
  EXPECT_EQ(secrets_.stored("fresh"), "v");
  EXPECT_EQ(secrets_.counts().create_prompts, 1u);

  // A provider that does not name the new collection in its answer: found by its alias.
  no_collection("accept-unnamed");
  EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "ok");
  EXPECT_EQ(secrets_.stored("fresh"), "v");

  no_collection("dismiss");
  EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "keychain set fresh" + kNoAccess);
  EXPECT_EQ(secrets_.stored("fresh"), std::nullopt);
}

// Left unanswered: no storage access within the bound; the question stays up, and the next
// write waits on it instead of asking a second time.
TEST_F(ScriptedSecretServiceNoCollection, UnansweredQuestionIsOneBoundedWait) {
  no_collection("silent");
  for (int write = 0; write < 2; ++write) {
    SCOPED_TRACE(write);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(keychain_set(store_, "fresh", "v")), "keychain set fresh" + kNoAccess);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(35));
  }
  const auto counts = secrets_.counts();
  EXPECT_EQ(counts.create_prompts, 1u);
  EXPECT_EQ(counts.most_shown_at_once, 1u);
  EXPECT_EQ(counts.shown_dismissed, 0u);
}

// A provider that stopped answering before this process first reached it, as a hung daemon at
// start-up: the first call costs one bus time-out, not one for each step of connecting.
TEST(ScriptedSecretServiceHung, FirstContactWithAHungProviderWaitsOnce) {
  const char* pid = std::getenv("VANTREL_SCRIPTED_PID");
  if (std::getenv("VANTREL_SCRIPTED_HUNG") == nullptr || pid == nullptr)
    GTEST_SKIP() << "needs the scripted provider, in a process of its own";
  SecretServiceCredentialManager store{std::string(KEYCHAIN_SERVICE)};
  ASSERT_EQ(kill(std::atoi(pid), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  auto value = keychain_get(store, "kept-slot");
  const auto took = std::chrono::steady_clock::now() - start;
  kill(std::atoi(pid), SIGCONT);
  EXPECT_EQ(outcome(value), "keychain get kept-slot" + kNoAccess);
  EXPECT_LT(took, std::chrono::seconds(40));
}

} // namespace
} // namespace vt::keychain::testing
