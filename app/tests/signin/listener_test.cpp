// The loopback callback listener over real sockets on 127.0.0.1. Each request is sent before
// the listener runs, so its one read sees everything the client sent (up to 8,192 bytes).

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback.hpp"
#include "signin/loopback_listener.hpp"
#include "signin/signin_commands.hpp"

namespace vt {
namespace {

using app::CallbackOutcome;
using app::LoopbackSocket;

// The table below spells this value out literally in its requests, so changing it means changing
// those requests too.
constexpr const char* kState = "S-expected_state";

// A 100 ms read time-out keeps the silent-client case short, well under the 10 s bound read_to_end
// uses in run_listener.
app::ListenerTimings short_timings() {
  app::ListenerTimings t;
  t.read_timeout = std::chrono::milliseconds(100);
  t.reach_check = std::chrono::milliseconds(20);
  return t;
}

struct ListenerRun {
  std::string page;                   // what the client received
  std::optional<std::string> outcome; // "code:<code>" or the error text
  bool port_free_after = false;       // nothing listens on the port afterwards
};

// Send writes the whole request and keeps the connection open; SendThenClose also half-closes;
// CloseWithoutSending closes before the listener starts; StaySilent connects and writes nothing.
enum class Client { Send, SendThenClose, CloseWithoutSending, StaySilent };

// The client connects and writes before the listener is called, so the request is already queued
// when the listener accepts and reads it once.
ListenerRun run_listener(const std::string& request, Client client = Client::Send) {
  auto sock = LoopbackSocket::bind_loopback();
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void;
  // on failure the empty run has no outcome and a port not marked free, so the caller's checks
  // fail too.
  EXPECT_TRUE(sock.ok());
  if (!sock)
    return {};
  const std::uint16_t port = sock->port();
  int fd = testing::connect_loopback(port);
  EXPECT_GE(fd, 0);
  if (client == Client::Send || client == Client::SendThenClose) {
    EXPECT_TRUE(testing::write_all(fd, request));
  }
  // Sends end-of-stream after the partial line, so the listener's read returns what was written
  // instead of waiting for more.
  if (client == Client::SendThenClose)
    shutdown(fd, SHUT_WR);
  // The listener then accepts a connection that is already closed; fd = -1 skips the read below.
  if (client == Client::CloseWithoutSending) {
    close(fd);
    fd = -1;
  }

  auto [sender, receiver] = make_channel<CallbackOutcome>();
  // The listener runs on this thread and has answered and sent its outcome before returning, so
  // the page is waiting on the socket and the outcome in the channel.
  app::oauth_callback_listener(std::move(*sock), kState, std::move(sender), short_timings());

  ListenerRun run;
  if (fd >= 0) {
    run.page = testing::read_to_end(fd);
    close(fd);
  }
  // Zero wait: the outcome must already be there; if none came, outcome stays empty and the test's
  // comparison fails.
  auto got = receiver.recv_timeout(std::chrono::milliseconds(0));
  if (got)
    run.outcome = got->ok() ? "code:" + got->value() : got->error();
  // The listener is done: a new connection is refused.
  const int probe = testing::connect_loopback(port);
  run.port_free_after = probe < 0;
  if (probe >= 0)
    close(probe);
  return run;
}

// signed_in and message pick the expected page through callback_page; outcome has the form
// run_listener builds.
struct Case {
  std::string name;
  std::string request;
  bool signed_in;
  std::string_view message;
  std::string outcome;
};

// The table shows that neither method, path, version nor parameter order is checked: "BREW
// /elsewhere?state=...&code=abc" still signs in; the state must match exactly, case included; an
// error parameter wins over a code; an empty code or none gives "missing authorization code"; a
// first line without a query, such as "GET" alone or an empty line, is malformed.
TEST(CallbackListener, EveryRequestGetsItsPageAndOutcome) {
  const std::string ok = "code:abc";
  const std::vector<Case> cases = {
      {"signed in",
       "GET /oauth/callback?code=abc&state=S-expected_state HTTP/1.1\r\nHost: x\r\n\r\n", true,
       app::kPageSignedIn, ok},
      {"bare line feed",
       "GET /oauth/callback?code=abc&state=S-expected_state HTTP/1.1\nHost: x\n\n", true,
       app::kPageSignedIn, ok},
      {"no path", "GET code=abc&state=S-expected_state HTTP/1.1\r\n\r\n", true, app::kPageSignedIn,
       ok},
      {"any method", "BREW /elsewhere?state=S-expected_state&code=abc\r\n", true,
       app::kPageSignedIn, ok},
      {"no version", "POST /oauth/callback?code=abc&state=S-expected_state", true,
       app::kPageSignedIn, ok},
      {"other state", "GET /oauth/callback?code=abc&state=other HTTP/1.1\r\n\r\n", false,
       app::kPageStateMismatch, "oauth state mismatch"},
      {"state differs in case", "GET /oauth/callback?code=abc&state=s-EXPECTED_STATE HTTP/1.1\r\n",
       false, app::kPageStateMismatch, "oauth state mismatch"},
      {"state longer", "GET /oauth/callback?code=abc&state=S-expected_statex HTTP/1.1\r\n", false,
       app::kPageStateMismatch, "oauth state mismatch"},
      {"no state", "GET /oauth/callback?code=abc HTTP/1.1\r\n\r\n", false, app::kPageStateMismatch,
       "oauth state mismatch"},
      {"cancel request", std::string(app::kCancelRequest), false, app::kPageFailed,
       "oauth error: access_denied"},
      {"error with description",
       "GET /oauth/callback?error=invalid_request&error_description=Bad+thing HTTP/1.1\r\n", false,
       app::kPageFailed, "oauth error: invalid_request: Bad thing"},
      {"error beats code",
       "GET /oauth/callback?error=x&code=abc&state=S-expected_state HTTP/1.1\r\n", false,
       app::kPageFailed, "oauth error: x"},
      {"empty code", "GET /oauth/callback?code=&state=S-expected_state HTTP/1.1\r\n", false,
       app::kPageFailed, "missing authorization code"},
      {"favicon first", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       app::kPageFailed, "missing authorization code"},
      {"one word", "GET\r\n\r\n", false, app::kPageBadCallback, "malformed OAuth callback request"},
      {"empty line", "\r\nGET /oauth/callback?code=abc HTTP/1.1\r\n", false, app::kPageBadCallback,
       "malformed OAuth callback request"},
  };
  // Each case gets a fresh socket and port from run_listener.
  for (const auto& c : cases) {
    const ListenerRun run = run_listener(c.request);
    EXPECT_EQ(run.page, app::callback_page(c.signed_in, c.message)) << c.name;
    EXPECT_EQ(run.outcome, c.outcome) << c.name;
    EXPECT_TRUE(run.port_free_after) << c.name;
  }
}

TEST(CallbackListener, PageBytesAreExact) {
  const std::string body =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vantrel</title><style>"
      "body{font-family:system-ui,sans-serif;background:#080B14;color:#F7FAFF;display:flex;"
      "align-items:center;justify-content:center;min-height:100vh;margin:0}.c{text-align:center;"
      "max-width:28rem;padding:2rem}h1{font-size:1.25rem}p{color:#C3CEE3}</style></head><body>"
      "<div class=\"c\"><h1>Vantrel</h1><p>Signed in. You can close this tab and return to "
      "Vantrel Desktop.</p></div></body></html>";
  EXPECT_EQ(app::callback_page(true, app::kPageSignedIn),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

  const std::string failed = app::callback_page(false, "\xC3\xA9<b>");
  const std::size_t split = failed.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string failed_body = failed.substr(split + 4);
  // Content-Length must equal the bytes after the blank line that ends the headers, whatever the
  // message.
  EXPECT_NE(failed.find("Content-Length: " + std::to_string(failed_body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(failed_body.find("<title>Vantrel: error</title>"), std::string::npos);
  EXPECT_NE(failed_body.find("<h1>Vantrel: error</h1><p>\xC3\xA9<b></p>"), std::string::npos);
  EXPECT_EQ(app::kCancelRequest.size(), 88u);
}

// The listener reads once, at most 8,192 bytes. In the first request the padding brings the text
// before "&state=" to 8,182 bytes, so the state's value starts at byte 8,189 and only its first
// three characters are read, giving a mismatch.
TEST(CallbackListener, OnlyTheFirst8192BytesCount) {
  const std::string head = "GET /oauth/callback?code=abc&pad=";
  // The state's value is cut after its first three characters.
  const std::string cut_state =
      head + std::string(8192 - head.size() - 10, 'x') + "&state=" + kState + " HTTP/1.1\r\n\r\n";
  ASSERT_EQ(cut_state.find(kState), 8192u - 3);
  ListenerRun run = run_listener(cut_state);
  EXPECT_EQ(run.outcome, "oauth state mismatch");

  // A code and a state well past byte 4,096 are still read.
  const std::string late = "GET /oauth/callback?pad=" + std::string(5000, 'x') +
                           "&code=late&pad2=" + std::string(1000, 'y') + "&state=" + kState +
                           " HTTP/1.1\r\n\r\n";
  // A code past byte 4,096 is still found, so the read is not cut at 4,096 bytes.
  ASSERT_GT(late.find("code=late"), 4096u);
  ASSERT_LT(late.find(kState) + std::string_view(kState).size(), 8192u);
  run = run_listener(late);
  EXPECT_EQ(run.outcome, "code:late");
  EXPECT_EQ(run.page, app::callback_page(true, app::kPageSignedIn));

  // The state's last character is byte 8,192: read whole; the version after it is lost.
  const std::string until = "GET /oauth/callback?pad=";
  const std::string tail = std::string("&code=abc&state=") + kState;
  const std::string full_state =
      until + std::string(8192 - until.size() - tail.size(), 'x') + tail + " HTTP/1.1\r\n\r\n";
  // Padding is sized so the tail ends exactly at byte 8,192; the lost " HTTP/1.1" does not matter,
  // as the no-version case in the table shows.
  ASSERT_EQ(full_state.find(kState) + std::string_view(kState).size(), 8192u);
  run = run_listener(full_state);
  EXPECT_EQ(run.outcome, "code:abc");

  // Everything that matters comes first; the rest of the long line is lost.
  const std::string long_tail = std::string("GET /oauth/callback?code=abc&state=") + kState +
                                "&pad=" + std::string(9000, 'y') + " HTTP/1.1\r\n\r\n";
  // The line has no end within the read, yet the code and state before the cut are still parsed.
  run = run_listener(long_tail);
  EXPECT_EQ(run.outcome, "code:abc");
  EXPECT_EQ(run.page, app::callback_page(true, app::kPageSignedIn));
}

// The listener must still send an outcome when the client sends too little or nothing.
TEST(CallbackListener, ClientsThatSendNothing) {
  // Connects and closes: an empty read, the bad-callback page goes nowhere.
  ListenerRun run = run_listener("", Client::CloseWithoutSending);
  EXPECT_EQ(run.outcome, "malformed OAuth callback request");
  EXPECT_TRUE(run.port_free_after);

  // Half-closes after a partial line: what was read is all there is.
  run = run_listener("GET /oauth/callback?code=abc", Client::SendThenClose);
  // The partial line has no state parameter, so the mismatch page is still written back to the
  // half-closed client.
  EXPECT_EQ(run.outcome, "oauth state mismatch");
  EXPECT_EQ(run.page, app::callback_page(false, app::kPageStateMismatch));

  // Stays silent past the read time-out: no page at all.
  run = run_listener("", Client::StaySilent);
  // The read time-out becomes a "oauth callback read: " error carrying the system error text, and
  // no page is written.
  EXPECT_EQ(run.outcome, "oauth callback read: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(run.page, "");
  EXPECT_TRUE(run.port_free_after);
}

// No client ever connects, so the listener must end on its own once its receiver is gone.
TEST(CallbackListener, ClosesWhenNobodyWaitsForItsOutcome) {
  auto sock = LoopbackSocket::bind_loopback();
  ASSERT_TRUE(sock.ok()) << sock.error();
  const std::uint16_t port = sock->port();
  // Probes by binding rather than connecting, so the check does not hand the listener a client
  // before it starts.
  ASSERT_FALSE(testing::port_is_free(port));
  {
    auto [sender, receiver] = make_channel<CallbackOutcome>();
    app::spawn_callback_listener(std::move(*sock), kState, std::move(sender), short_timings());
  } // the receiving end goes away
  // Polls up to 10 s until the port can be bound, then checks that a connection is refused.
  EXPECT_TRUE(testing::listener_closed(port));
}

} // namespace
} // namespace vt
