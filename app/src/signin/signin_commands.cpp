/*
 * Runs the browser sign-in as three commands that share two locked slots of AppState: the pending
 * sign-in and its listener's port. The start binds a loopback listener, hands the channel's sender
 * to the listener thread and parks the receiver in the pending slot. The finish takes that slot
 * out, waits on the receiver, exchanges the code at the broker and enrols the device. The cancel
 * pokes the listener through its port and clears both slots. Dropping a receiver is what makes a
 * listener close, so replacing or clearing the pending slot also ends its listener.
 */
#include "signin/signin_commands.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "crypto/wipe.hpp"
#include "http/client.hpp"
#include "oauth/exchange.hpp"
#include "oauth/request.hpp"
#include "signin/enroll.hpp"
#include "json/record.hpp"

namespace vt::app {

namespace {

// Wipes a secret text when the scope ends, however it ends.
class WipeOnExit {
public:
  // Holds a reference, not a copy, so the string must outlive the guard, and the guard wipes
  // whatever that variable holds when the scope ends.
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { crypto::secure_wipe_text(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
  std::string& text_;
};

} // namespace

const json::RecordInfo& OAuthStartResult::json_record() {
  using R = OAuthStartResult;
  // Built once, on first use, under the language's guarantee for static locals; the keys are
  // written in this order.
  static const json::RecordInfo info =
      json::record<R>("OAuthStartResult", {
                                              json::field<&R::authorize_url>("authorizeUrl"),
                                              json::field<&R::redirect_uri>("redirectUri"),
                                          });
  return info;
}

std::string OAuthStartResult::serialize() const { return json::to_text(*this); }

Result<OAuthStartResult> oauth_start_cmd(shell::App& app, AppState& state,
                                         std::string_view origin) {
  return start_sign_in(app, state, origin, ListenerTimings{});
}

Result<OAuthStartResult> start_sign_in(shell::App& app, AppState& state, std::string_view origin,
                                       const ListenerTimings& timings) {
  auto broker = oauth::normalize_broker_url(origin);
  if (!broker)
    return err(broker.error().display());
  oauth::PkcePair pkce = oauth::new_pkce_pair();
  const WipeOnExit wipe_verifier(pkce.code_verifier); // when the start fails before storing it
  std::string oauth_state = oauth::new_oauth_state();

  // The listener is bound before the address is built because the redirect address carries the
  // port the system chose.
  auto listener = LoopbackSocket::bind_loopback();
  if (!listener)
    return err(std::move(listener).error());
  const std::uint16_t port = listener->port();
  std::string redirect_uri = oauth::loopback_redirect_uri(port);
  auto authorize_url = oauth::build_authorize_url(*broker, pkce, redirect_uri, oauth_state);
  if (!authorize_url)
    return err(authorize_url.error().display()); // the listener closes with `listener`

  auto [sender, receiver] = make_channel<CallbackOutcome>();
  // The thread gets its own copy of the state to compare against the callback; the sender is its
  // only way to report back.
  spawn_callback_listener(std::move(*listener), oauth_state, std::move(sender), timings);

  {
    // On any early return here the receiver goes away, and with it the new listener.
    auto pending = state.oauth_state.lock();
    if (pending.poisoned())
      return err(std::string(kOAuthStatePoisoned));
    // An older pending sign-in is dropped with its receiver; its listener then closes.
    *pending = PendingSignIn{std::move(receiver), *broker, std::move(pkce.code_verifier),
                             redirect_uri, port};
    // The port is stored apart from the pending sign-in because a finish takes the pending sign-in
    // out before it waits. A cancel during that wait can still find the port here.
    auto stored_port = state.oauth_port.lock();
    if (stored_port.poisoned())
      return err(std::string(kOAuthPortPoisoned));
    *stored_port = port;
  }

  // A browser that fails to open leaves the pending sign-in and its listener in place; a later
  // finish or cancel still ends them.
  if (auto opened = app.open_url(*authorize_url); !opened)
    return err("open browser: " + opened.error());
  return OAuthStartResult{std::move(*authorize_url), std::move(redirect_uri)};
}

Result<records::EnrollUiResult> oauth_finish_cmd(AppState& state, std::string_view label) {
  return finish_sign_in(state, label, kSignInWait);
}

Result<records::EnrollUiResult> finish_sign_in(AppState& state, std::string_view label,
                                               std::chrono::milliseconds wait) {
  std::optional<PendingSignIn> pending;
  {
    auto guard = state.oauth_state.lock();
    if (guard.poisoned())
      return err(std::string(kOAuthStatePoisoned));
    // Swapping leaves the slot empty, so a second finish gets kNoSignInInProgress, and a start
    // during this wait fills the slot anew without touching this sign-in.
    pending.swap(*guard);
  }
  if (!pending)
    return err(std::string(kNoSignInInProgress));

  std::optional<Result<records::EnrollUiResult>> result;
  try {
    result.emplace(finish_sign_in_task(std::move(pending->receiver), std::move(pending->broker),
                                       std::move(pending->code_verifier),
                                       std::move(pending->redirect_uri), std::string(label), wait));
  } catch (const std::exception& e) {
    return err("oauth finish task: " + std::string(e.what()));
  } catch (...) {
    return err(std::string("oauth finish task: task ended abnormally"));
  }

  {
    // The port is forgotten only after the task, so it stays reachable for a cancel during the
    // whole wait. A poisoned lock is skipped, and the result is returned anyway.
    auto port = state.oauth_port.lock();
    if (!port.poisoned())
      port->reset();
  }
  return std::move(*result);
}

Result<records::EnrollUiResult> finish_sign_in_task(Receiver<CallbackOutcome> receiver,
                                                    std::string broker, std::string code_verifier,
                                                    std::string redirect_uri, std::string label,
                                                    std::chrono::milliseconds wait) {
  const WipeOnExit wipe_verifier(code_verifier); // the sign-in ends with this task
  // Any empty result is reported as the timeout, with the default kSignInWait of 180 s.
  auto outcome = receiver.recv_timeout(wait);
  if (!outcome)
    return err(std::string(kSignInTimedOut));
  CallbackOutcome& callback = *outcome;
  // An error from the listener, such as the access_denied a cancel provokes, becomes this finish's
  // error. Otherwise the value goes to exchange_code with the same verifier and redirect address
  // the start used, as PKCE requires.
  if (!callback)
    return err(std::move(callback).error());

  auto client = http::build_http_client();
  auto token = oauth::exchange_code(client, broker, *callback, code_verifier, redirect_uri);
  if (!token)
    return err(token.error().display());
  return enroll_and_store_device(broker, token->access_token, label);
}

// The port comes from the pending sign-in first. If a finish has already taken that out, it falls
// back to the stored port.
void oauth_cancel_cmd(AppState& state) {
  std::optional<std::uint16_t> port;
  {
    auto pending = state.oauth_state.lock();
    if (!pending.poisoned() && pending->has_value())
      port = (*pending)->port;
  }
  if (!port) {
    auto stored = state.oauth_port.lock();
    if (!stored.poisoned())
      port = *stored;
  }
  // The request is sent with no lock held; send_to_loopback drops every failure, for example when
  // the listener has already closed.
  if (port)
    send_to_loopback(*port, kCancelRequest);
  {
    // Clearing the slot drops any stored receiver, so a listener the request did not reach also
    // closes.
    auto pending = state.oauth_state.lock();
    if (!pending.poisoned())
      pending->reset();
  }
  {
    auto stored = state.oauth_port.lock();
    if (!stored.poisoned())
      stored->reset();
  }
}

} // namespace vt::app
