// The code verifier of a pending sign-in is wiped when the sign-in ends: cancelled, finished
// or replaced by a new start. The verifiers here are short enough to sit inside their string
// objects, so what ending the sign-in leaves of one stays in AppState's own storage, where
// the test can look.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "secret_traces.hpp"
#include "signin/app_state.hpp"
#include "signin/signin_commands.hpp"
#include "signin_fixture.hpp"

namespace vt {
namespace {

constexpr std::string_view kVerifier = "vQ3xK8pL2mZ7wR4";

using vt::testing::holds_piece_of;

class PendingSignInWipe : public testing::SignInTest {
protected:
  void SetUp() override {
    SignInTest::SetUp();
    browser_enabled = false; // nobody answers the authorize address
  }

  // Stores a pending sign-in with the short verifier (no listener: port 0 takes no cancel
  // request); where AppState keeps it, or null when the verifier does not sit inside it.
  const std::optional<app::PendingSignIn>* store_pending() {
    auto [sender, receiver] = make_channel<app::CallbackOutcome>();
    sender_.emplace(std::move(sender));
    auto pending = state().oauth_state.lock();
    pending->emplace(std::move(receiver), "https://broker", std::string(kVerifier),
                     "http://127.0.0.1:1/oauth/callback", 0);
    const auto* storage = reinterpret_cast<const char*>(&*pending);
    const char* text = (*pending)->code_verifier.data();
    if (text < storage || text >= storage + sizeof(*pending))
      return nullptr;
    return &*pending;
  }
  static bool leaves_a_piece(const std::optional<app::PendingSignIn>* where) {
    return holds_piece_of(where, sizeof(*where), kVerifier);
  }

  std::optional<Sender<app::CallbackOutcome>> sender_;
};

TEST_F(PendingSignInWipe, CancelWipesTheVerifier) {
  const auto* where = store_pending();
  if (where == nullptr)
    GTEST_SKIP() << "this library keeps short texts outside the string object";
  ASSERT_TRUE(leaves_a_piece(where));
  app::oauth_cancel_cmd(state());
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(leaves_a_piece(where));
}

TEST_F(PendingSignInWipe, FinishWipesTheVerifierWhateverItsResult) {
  const auto* where = store_pending();
  if (where == nullptr)
    GTEST_SKIP() << "this library keeps short texts outside the string object";
  sender_->send(err(std::string("oauth error: access_denied")));
  auto result = app::finish_sign_in(state(), "x", std::chrono::seconds(10));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "oauth error: access_denied");
  EXPECT_FALSE(has_pending());
  EXPECT_FALSE(leaves_a_piece(where));
}

TEST_F(PendingSignInWipe, ANewStartWipesTheVerifierItReplaces) {
  const auto* where = store_pending();
  if (where == nullptr)
    GTEST_SKIP() << "this library keeps short texts outside the string object";
  auto started = app::oauth_start_cmd(*app, state(), svc.origin());
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(has_pending());
  EXPECT_NE((*state().oauth_state.lock())->code_verifier, kVerifier);
  EXPECT_FALSE(leaves_a_piece(where));
  app::oauth_cancel_cmd(state()); // lets the new listener go
}

} // namespace
} // namespace vt
