/*
 * Runs the sign-in's one-shot loopback HTTP listener. bind_loopback opens a listening socket on
 * the loopback address with a kernel-chosen port, and spawn_callback_listener hands it to a
 * detached thread. That thread waits for one connection and reads one request. It then checks the
 * request's state parameter, answers the browser with an HTML page, and sends the code or an error
 * through the channel. The wait ends silently once the receiving side is gone, checked every
 * reach_check. Each listener accepts at most one connection, and both sockets are closed before
 * its thread ends.
 */
#include "signin/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "oauth/callback.hpp"
#include "oauth/oauth_error.hpp"

namespace vt::app {

namespace {

// Formats an errno value as the system's message followed by its number in the form "(os error
// N)".
std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Distinct from every errno value, which is positive, so send_all's callers can tell the cases
// apart.
constexpr int kZeroWrite = -1;

// Writes all bytes, retrying interrupted writes: 0, the errno of a failed write, or
// kZeroWrite when a write accepted nothing. Never raises SIGPIPE.
int send_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a signal; a partial send
    // advances off, and the loop sends the rest.
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return kZeroWrite;
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

bool set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0)
    return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // When the flag is already as wanted, the second fcntl is skipped, e.g. clearing O_NONBLOCK on
  // an already blocking socket returns true at once.
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// Waits for one connection while the sign-in can still receive the outcome. Returns the
// connection, -1 with `error` set when accepting failed, or -1 with an empty `error` when
// nobody waits for the outcome any more.
int accept_while_reachable(int listen_fd, const Sender<CallbackOutcome>& sender,
                           std::chrono::milliseconds reach_check, std::string& error) {
  // The listener never blocks in accept: a connection that is reset between poll and accept
  // would otherwise hold up the check below.
  (void)set_blocking(listen_fd, false);
  // The poll timeout is reach_check in milliseconds, but at least 1, so a zero check still waits 1
  // ms per round instead of spinning.
  const int slice =
      static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, reach_check.count()));
  while (true) {
    // Checked before every poll, so once the receiver is dropped the listener stops within about
    // one slice, sending nothing.
    if (!sender.receiver_alive())
      return -1;
    pollfd p{listen_fd, POLLIN, 0};
    const int ready = poll(&p, 1, slice);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      error = "oauth accept: " + os_error_text(errno);
      return -1;
    }
    // A timeout only leads back to the receiver check.
    if (ready == 0)
      continue;
    const int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0)
      return conn;
    // These mean the pending connection vanished or the call was interrupted, so waiting goes on.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      continue;
    error = "oauth accept: " + os_error_text(errno);
    return -1;
  }
}

// The outcome of one request and the page it gets.
struct Handled {
  // The code on success, otherwise the error text for the sign-in.
  CallbackOutcome outcome;
  // Chooses the page title.
  bool signed_in;
  // Points at one of the kPage constants, so it outlives the Handled.
  std::string_view message;
};

// Checks, in order, for a request target, a parsable query, and a state equal to expected_state;
// the first failure decides both the error and the page.
Handled handle_request(std::string_view bytes, std::string_view expected_state) {
  const auto target = oauth::callback_request_target(bytes);
  if (!target)
    return {err(std::string("malformed OAuth callback request")), false, kPageBadCallback};
  auto params = oauth::parse_callback_query(*target);
  if (!params)
    return {err(params.error().display()), false, kPageFailed};
  // A missing state counts as a mismatch, just like a wrong one.
  if (!params->state || *params->state != expected_state) {
    return {err(oauth::OAuthError(oauth::OAuthError::StateMismatch{}).display()), false,
            kPageStateMismatch};
  }
  return {std::move(params->code), true, kPageSignedIn};
}

} // namespace

// Port 0 lets the kernel pick a free port, which getsockname reads back below.
Result<LoopbackSocket> LoopbackSocket::bind_loopback() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return err("loopback bind: " + os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    // errno is saved first, because close may overwrite it.
    const int e = errno;
    ::close(fd);
    return err("loopback bind: " + os_error_text(e));
  }
  if (!set_blocking(fd, true)) {
    const int e = errno;
    ::close(fd);
    return err("loopback: " + os_error_text(e));
  }
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return err("loopback addr: " + os_error_text(e));
  }
  return LoopbackSocket(fd, ntohs(addr.sin_port));
}

// The moved-from socket is left with fd -1, so its destructor closes nothing.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    // Closes this socket's own descriptor before taking the other's.
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackSocket::~LoopbackSocket() { close(); }

// Repeated calls are harmless: fd_ is -1 after the first one.
void LoopbackSocket::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

// Builds a complete HTTP/1.1 response whose Content-Length counts the body's bytes; Connection:
// close matches the listener closing the connection after one answer.
std::string callback_page(bool signed_in, std::string_view message) {
  const std::string_view title = signed_in ? "Vantrel" : "Vantrel: error";
  std::string body;
  body += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
  body += title;
  body += "</title><style>body{font-family:system-ui,sans-serif;background:#080B14;color:#F7FAFF;"
          "display:flex;align-items:center;justify-content:center;min-height:100vh;margin:0}"
          ".c{text-align:center;max-width:28rem;padding:2rem}h1{font-size:1.25rem}"
          "p{color:#C3CEE3}</style></head><body><div class=\"c\"><h1>";
  body += title;
  body += "</h1><p>";
  body += message;
  body += "</p></div></body></html>";
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

Status write_callback_page(int connection, bool signed_in, std::string_view message) {
  // Maps send_all's result to a Status, with separate texts for kZeroWrite and for errno values.
  switch (const int e = send_all(connection, callback_page(signed_in, message)); e) {
  case 0:
    return {};
  case kZeroWrite:
    return err(std::string("callback response: failed to write whole buffer"));
  default:
    return err("callback response: " + os_error_text(e));
  }
}

void oauth_callback_listener(LoopbackSocket listener, std::string expected_state,
                             Sender<CallbackOutcome> sender, ListenerTimings timings) {
  std::string accept_error;
  const int conn = accept_while_reachable(listener.fd(), sender, timings.reach_check, accept_error);
  // An empty accept_error means the receiver is gone, so nothing is sent.
  if (conn < 0) {
    if (!accept_error.empty())
      sender.send(err(std::move(accept_error)));
    return; // the listening socket closes with `listener`
  }

  timeval tv{};
  // For example, a read_timeout of 2500 ms gives tv_sec 2 and tv_usec 500000.
  tv.tv_sec = static_cast<time_t>(timings.read_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timings.read_timeout.count() % 1000) * 1000);
  (void)setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  // One read: whatever it returns is the whole request as far as the listener is concerned.
  std::vector<char> buf(kCallbackReadBytes, 0);
  ssize_t n;
  do {
    // Retries only interrupted reads; a timeout shows up as an error below.
    n = recv(conn, buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  // On a read error, both sockets are closed before the error is sent.
  if (n < 0) {
    const int e = errno;
    ::close(conn);
    listener.close();
    sender.send(err("oauth callback read: " + os_error_text(e)));
    return;
  }

  // n may be 0 when the browser closed without sending; the empty request then goes to
  // handle_request like any other.
  Handled handled =
      handle_request(std::string_view(buf.data(), static_cast<std::size_t>(n)), expected_state);
  // The page goes out before the outcome; a browser that has gone away changes nothing.
  (void)write_callback_page(conn, handled.signed_in, handled.message);
  // The outcome is sent only after the page has been written.
  sender.send(std::move(handled.outcome));
  ::close(conn);
  listener.close();
}

// Connects to the given loopback port and writes the bytes, silently giving up on any failure.
void send_to_loopback(std::uint16_t port, std::string_view bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
    (void)send_all(fd, bytes);
  ::close(fd);
}

// The detached thread takes ownership of the socket, the state and the sender, and nobody joins
// it; failing to create it aborts the process.
void spawn_callback_listener(LoopbackSocket listener, std::string expected_state,
                             Sender<CallbackOutcome> sender, ListenerTimings timings) {
  try {
    std::thread(oauth_callback_listener, std::move(listener), std::move(expected_state),
                std::move(sender), timings)
        .detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

} // namespace vt::app
