#pragma once
// The sign-in's managed state: the browser sign-in in progress and its loopback port.
// Registered empty at start-up; the two locks are independent (the sign-in start takes
// both, `oauth_state` first).

#include <cstdint>
#include <optional>
#include <string>

#include "util/channel.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

namespace vt::app {

// The loopback listener's one message: the authorization code, or an error text.
using CallbackOutcome = Result<std::string>;

// A sign-in that has been started and not yet finished or cancelled. The `state` value is
// not kept here (only the listener thread holds it), nor is the code challenge.
struct PendingSignIn {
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
