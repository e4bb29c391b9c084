#pragma once
// The sign-in's managed state: the browser sign-in in progress and its loopback port.
// Registered empty at start-up; the two locks are independent (the sign-in start takes
// both, `oauth_state` first).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "crypto/wipe.hpp"
#include "util/channel.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

namespace vt::app {

// The loopback listener's one message: the authorization code, or an error text.
using CallbackOutcome = Result<std::string>;

// A sign-in that has been started and not yet finished or cancelled. The `state` value is
// not kept here (only the listener thread holds it), nor is the code challenge. The code
// verifier is wiped when the sign-in lets go of it: cancelled, replaced by a new start, or
// moved out by the finish (whose task wipes it in turn).
struct PendingSignIn {
  PendingSignIn(Receiver<CallbackOutcome> receiver, std::string broker, std::string code_verifier,
                std::string redirect_uri, std::uint16_t port)
      : receiver(std::move(receiver)), broker(std::move(broker)),
        code_verifier(std::move(code_verifier)), redirect_uri(std::move(redirect_uri)), port(port) {
  }
  PendingSignIn(PendingSignIn&&) noexcept = default;
  PendingSignIn& operator=(PendingSignIn&& other) noexcept {
    if (this != &other) {
      crypto::secure_wipe_text(code_verifier);
      receiver = std::move(other.receiver);
      broker = std::move(other.broker);
      code_verifier = std::move(other.code_verifier);
      redirect_uri = std::move(other.redirect_uri);
      port = other.port;
    }
    return *this;
  }
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;
  // Also what a move left behind in a short verifier's own buffer.
  ~PendingSignIn() { crypto::secure_wipe_text(code_verifier); }

  Receiver<CallbackOutcome> receiver; // the listener's outcome channel
  std::string broker;                 // the normalised broker origin
  std::string code_verifier;
  std::string redirect_uri;
  std::uint16_t port = 0; // the listener's port
};

struct AppState {
  PoisonMutex<std::optional<PendingSignIn>> oauth_state;
  PoisonMutex<std::optional<std::uint16_t>> oauth_port;
};

} // namespace vt::app
