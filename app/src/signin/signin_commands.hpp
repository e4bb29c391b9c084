#pragma once
// The browser sign-in commands: start (listener, pending sign-in, browser), finish (wait for
// the callback, exchange the code, enrol the device) and cancel.

#include <chrono>
#include <string>
#include <string_view>

#include "records/enroll_ui_result.hpp"
#include "shell/shell.hpp"
#include "signin/app_state.hpp"
#include "signin/loopback_listener.hpp"
#include "util/result.hpp"

namespace vt::json {
class RecordInfo;
}

namespace vt::app {

// How long a finish waits for the browser's redirect.
inline constexpr std::chrono::milliseconds kSignInWait{std::chrono::seconds(180)};

inline constexpr std::string_view kNoSignInInProgress =
    "no OAuth session in progress; call oauth_start first";
inline constexpr std::string_view kSignInTimedOut = "OAuth timed out waiting for sign-in (3 min)";
inline constexpr std::string_view kOAuthStatePoisoned = "oauth state lock poisoned";
inline constexpr std::string_view kOAuthPortPoisoned = "oauth port lock poisoned";

// The result of oauth_start_cmd, written {"authorizeUrl":..,"redirectUri":..}.
struct OAuthStartResult {
  std::string authorize_url;
  std::string redirect_uri;

  static const json::RecordInfo& json_record();
  std::string serialize() const;
};

// Binds the listener, stores the pending sign-in and its port in `state`, then opens the
// authorize address in the browser and returns it.
Result<OAuthStartResult> oauth_start_cmd(shell::App& app, AppState& state, std::string_view origin);
// The same with the listener's timings given.
Result<OAuthStartResult> start_sign_in(shell::App& app, AppState& state, std::string_view origin,
                                       const ListenerTimings& timings);

// Takes the pending sign-in and runs finish_sign_in_task; afterwards the port is forgotten.
// Runs on the pool for blocking work (the dispatcher moves the whole call there).
Result<records::EnrollUiResult> oauth_finish_cmd(AppState& state, std::string_view label);
// The same with the wait for the browser given.
Result<records::EnrollUiResult> finish_sign_in(AppState& state, std::string_view label,
                                               std::chrono::milliseconds wait);

// Makes a waiting listener give up (an access_denied callback over its port) and forgets the
// pending sign-in and the port. Never fails.
void oauth_cancel_cmd(AppState& state);

// Waits for the listener's outcome, exchanges the code at the broker and enrols the device
// with the access token, storing the new session.
Result<records::EnrollUiResult> finish_sign_in_task(Receiver<CallbackOutcome> receiver,
                                                    std::string broker, std::string code_verifier,
                                                    std::string redirect_uri, std::string label,
                                                    std::chrono::milliseconds wait = kSignInWait);

// The 88-byte request the cancel sends to the listener.
inline constexpr std::string_view kCancelRequest =
    "GET /oauth/callback?error=access_denied HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Connection: close\r\n\r\n";

} // namespace vt::app
