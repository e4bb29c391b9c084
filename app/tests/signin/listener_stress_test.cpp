// Many loopback listeners at once, each on its own thread as a sign-in start runs them, against
// clients that misbehave: they connect and close, send garbage, send one byte at a time, send
// more than one read takes, say nothing, or crowd one port together. Every listener sends
// exactly one documented outcome and ends, a silent client included (by the read time-out),
// and its port is closed afterwards.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "signin/loopback_listener.hpp"

namespace vt {
namespace {

using app::CallbackOutcome;
using app::LoopbackSocket;
using namespace std::chrono_literals;

// Bounds on waiting for an outcome: far beyond the injected read time-out, so only a listener
// that never ends reaches them.
constexpr auto kOutcomeWait = 20s;

enum class Client { ConnectClose, Garbage, Slow, Oversize, Silent, Correct, Crowd };
constexpr int kKinds = 7;
constexpr int kRounds = 8; // listeners per kind

std::string correct_request(int i) {
  return "GET /oauth/callback?code=c" + std::to_string(i) + "&state=S" + std::to_string(i) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string garbage(std::mt19937& rng) {
  std::string s(1 + rng() % 600, '\0');
  for (char& c : s)
    c = static_cast<char>(rng() % 256);
  return s;
}

// What one client does; returns what it read back (empty when nothing came).
std::string run_client(Client kind, std::uint16_t port, int i, std::mt19937& rng) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0)
    return {};
  std::string page;
  switch (kind) {
  case Client::ConnectClose:
    break;
  case Client::Garbage:
    testing::write_all(fd, garbage(rng));
    page = testing::read_to_end(fd);
    break;
  case Client::Slow: {
    const std::string req = correct_request(i);
    for (std::size_t k = 0; k < req.size(); ++k) {
      if (!testing::write_all(fd, req.substr(k, 1)))
        break; // the listener has answered and closed
      std::this_thread::sleep_for(1ms);
    }
    page = testing::read_to_end(fd);
    break;
  }
  case Client::Oversize: {
    const std::string req = "GET /oauth/callback?code=big&state=S" + std::to_string(i) +
                            "&pad=" + std::string(12000, 'x') + " HTTP/1.1\r\n\r\n";
    testing::write_all(fd, req); // may stop early: the listener reads once and closes
    page = testing::read_to_end(fd);
    break;
  }
  case Client::Silent:
    // Keeps the connection open and says nothing until the listener gives up on it.
    page = testing::read_to_end(fd, kOutcomeWait);
    break;
  case Client::Correct:
    testing::write_all(fd, correct_request(i));
    page = testing::read_to_end(fd);
    break;
  case Client::Crowd:
    break; // handled by the caller
  }
  close(fd);
  return page;
}

bool documented(const CallbackOutcome& o) {
  if (o.ok())
    return !o.value().empty();
  const std::string& e = o.error();
  return e == "malformed OAuth callback request" || e == "missing authorization code" ||
         e == "oauth state mismatch" || e.rfind("oauth error: ", 0) == 0 ||
         e.rfind("oauth callback read: ", 0) == 0;
}

struct Listener {
  std::uint16_t port = 0;
  Client kind = Client::ConnectClose;
  int index = 0;
  std::optional<Receiver<CallbackOutcome>> receiver;
  std::string page; // what the (first) client read
};

TEST(ListenerStress, EveryListenerSendsOneOutcomeWhateverItsClientsDo) {
  app::ListenerTimings timings;
  timings.read_timeout = 300ms;
  timings.reach_check = 20ms;

  std::vector<Listener> listeners(kKinds * kRounds);
  for (int i = 0; i < static_cast<int>(listeners.size()); ++i) {
    auto sock = LoopbackSocket::bind_loopback();
    ASSERT_TRUE(sock.ok()) << sock.error();
    auto [sender, receiver] = make_channel<CallbackOutcome>();
    Listener& l = listeners[i];
    l.port = sock->port();
    l.kind = static_cast<Client>(i % kKinds);
    l.index = i;
    l.receiver.emplace(std::move(receiver));
    app::spawn_callback_listener(std::move(*sock), "S" + std::to_string(i), std::move(sender),
                                 timings);
  }

  // One thread per listener drives its clients; a crowd is several clients at once.
  std::vector<std::thread> clients;
  for (Listener& l : listeners) {
    clients.emplace_back([&l] {
      std::mt19937 rng(static_cast<unsigned>(l.index));
      if (l.kind != Client::Crowd) {
        l.page = run_client(l.kind, l.port, l.index, rng);
        return;
      }
      std::vector<std::thread> crowd;
      for (Client k : {Client::Correct, Client::Garbage, Client::ConnectClose, Client::Oversize,
                       Client::Slow}) {
        crowd.emplace_back([k, &l] {
          std::mt19937 own(static_cast<unsigned>(l.index * 31 + static_cast<int>(k)));
          run_client(k, l.port, l.index, own);
        });
      }
      for (auto& t : crowd)
        t.join();
    });
  }

  for (Listener& l : listeners) {
    SCOPED_TRACE("listener " + std::to_string(l.index) + " kind " +
                 std::to_string(static_cast<int>(l.kind)));
    auto first = l.receiver->recv_timeout(kOutcomeWait);
    ASSERT_TRUE(first.ok()) << "no outcome";
    EXPECT_TRUE(documented(*first)) << (first->ok() ? first->value() : first->error());
    // The listener's thread has ended without a second message.
    auto second = l.receiver->recv_timeout(kOutcomeWait);
    ASSERT_FALSE(second.ok()) << "a second outcome";
    EXPECT_EQ(second.error(), RecvError::Disconnected);

    switch (l.kind) {
    case Client::Silent:
      ASSERT_FALSE(first->ok());
      EXPECT_EQ(first->error().rfind("oauth callback read: ", 0), 0u) << first->error();
      break;
    case Client::Correct:
      ASSERT_TRUE(first->ok()) << first->error();
      EXPECT_EQ(first->value(), "c" + std::to_string(l.index));
      break;
    case Client::ConnectClose:
      ASSERT_FALSE(first->ok());
      EXPECT_EQ(first->error(), "malformed OAuth callback request");
      break;
    default:
      break;
    }
  }
  for (auto& t : clients)
    t.join();

  for (const Listener& l : listeners) {
    SCOPED_TRACE("listener " + std::to_string(l.index));
    // A page, when one came, is a whole answer; a silent client never gets one.
    if (l.kind == Client::Silent) {
      EXPECT_EQ(l.page, "");
    } else if (l.kind == Client::Correct) {
      EXPECT_EQ(l.page, app::callback_page(true, app::kPageSignedIn));
    } else if (!l.page.empty()) {
      EXPECT_EQ(l.page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
    // Its thread ended after closing the port (finished connections may still be in
    // TIME_WAIT, so the port need not be free to bind yet): a new connection is refused.
    const int probe = testing::connect_loopback(l.port);
    EXPECT_LT(probe, 0);
    if (probe >= 0)
      close(probe);
  }
}

} // namespace
} // namespace vt
