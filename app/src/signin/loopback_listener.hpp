#pragma once
// The one-shot loopback endpoint behind the sign-in's redirect address: a thread that accepts
// one connection on 127.0.0.1, reads the request line once, answers with a small page and
// hands one CallbackOutcome to the waiting sign-in finish.
//
// A listener whose sign-in can no longer receive its outcome (the pending sign-in was
// replaced, cancelled or given up) closes its socket instead of waiting with the port bound:
// while it waits for a connection it checks, every `reach_check`, whether the receiving end
// of its channel still exists.
//
// Every socket call of the sign-in lives in loopback_listener.cpp.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "signin/app_state.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace vt::app {

// Internal knobs; the product uses the defaults.
struct ListenerTimings {
  std::chrono::milliseconds read_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds reach_check{std::chrono::milliseconds(200)};
};

inline constexpr std::size_t kCallbackReadBytes = 8192;

// A listening TCP socket on 127.0.0.1 at a port the system chose. Move-only; closes on
// destruction.
class LoopbackSocket {
public:
  // "loopback bind: {}", "loopback: {}" (blocking mode) or "loopback addr: {}".
  static Result<LoopbackSocket> bind_loopback();

  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket();

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  void close();

private:
  LoopbackSocket(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The whole answer: status 200, Content-Type, Content-Length, Connection: close, the page
// with the title "Vantrel" (signed in) or "Vantrel: error" and the message.
std::string callback_page(bool signed_in, std::string_view message);

// Writes callback_page to the connection. Error: "callback response: {}".
Status write_callback_page(int connection, bool signed_in, std::string_view message);

// The listener thread's body: handles one connection (or gives up when its sign-in is gone)
// and sends exactly one outcome when it handled one or accepting or reading failed.
void oauth_callback_listener(LoopbackSocket listener, std::string expected_state,
                             Sender<CallbackOutcome> sender, ListenerTimings timings = {});

// Starts oauth_callback_listener on a detached thread of its own. A thread that cannot be
// started ends the process.
void spawn_callback_listener(LoopbackSocket listener, std::string expected_state,
                             Sender<CallbackOutcome> sender, ListenerTimings timings = {});

// Connects to 127.0.0.1:port and writes `bytes`, then closes without reading; every failure
// is silent.
void send_to_loopback(std::uint16_t port, std::string_view bytes);

// The message texts of the page.
inline constexpr std::string_view kPageSignedIn =
    "Signed in. You can close this tab and return to Vantrel Desktop.";
inline constexpr std::string_view kPageFailed = "Sign-in failed. You can close this tab.";
inline constexpr std::string_view kPageStateMismatch =
    "Sign-in failed (state mismatch). You can close this tab.";
inline constexpr std::string_view kPageBadCallback =
    "Sign-in failed (bad callback). You can close this tab.";

} // namespace vt::app
