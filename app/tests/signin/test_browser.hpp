#pragma once
// A small stand-in for the system browser: it opens the authorize address at the fake broker
// and follows the broker's redirect to the loopback listener, on a thread of its own. It only
// ever talks to 127.0.0.1.

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "loopback.hpp"

namespace vt::testing {

struct HttpReply {
  int status = 0;
  std::string location; // the Location header, if any
  std::string raw;      // the whole answer
};

// GET of an "http://127.0.0.1:{port}{target}" address; none for any other address or when
// nothing answers.
inline std::optional<HttpReply> get_loopback(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (url.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  const std::string port_text(rest.substr(0, slash));
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::string target =
      slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const int fd = connect_loopback(static_cast<std::uint16_t>(std::stoi(port_text)));
  if (fd < 0)
    return std::nullopt;
  write_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text +
                    "\r\nUser-Agent: test-browser\r\nConnection: close\r\n\r\n");
  HttpReply reply;
  reply.raw = read_to_end(fd);
  close(fd);
  if (reply.raw.rfind("HTTP/1.", 0) != 0 || reply.raw.size() < 12)
    return std::nullopt;
  reply.status = std::stoi(reply.raw.substr(9, 3));
  const std::size_t head_end = reply.raw.find("\r\n\r\n");
  const std::string head = reply.raw.substr(0, head_end);
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;
       at = head.find("\r\n", at + 2)) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end == std::string::npos ? end : end - at - 2);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char &c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location" && colon != std::string::npos)
      reply.location = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return reply;
}

class TestBrowser {
public:
  ~TestBrowser() { join(); }

  // The URL-opener hook: records the address and follows it in the background.
  void open(std::string url) {
    join();
    thread_ = std::thread([this, url = std::move(url)] {
      auto broker = get_loopback(url);
      std::lock_guard<std::mutex> l(mutex_);
      if (!broker)
        return;
      broker_status_ = broker->status;
      redirect_ = broker->location;
      if (broker->status != 302)
        return;
      auto page = get_loopback(broker->location);
      if (page)
        page_ = page->raw;
    });
  }

  void join() {
    if (thread_.joinable())
      thread_.join();
  }

  int broker_status() {
    std::lock_guard<std::mutex> l(mutex_);
    return broker_status_;
  }
  std::string redirect() {
    std::lock_guard<std::mutex> l(mutex_);
    return redirect_;
  }
  // What the loopback listener answered.
  std::string page() {
    std::lock_guard<std::mutex> l(mutex_);
    return page_;
  }

private:
  std::thread thread_;
  std::mutex mutex_;
  int broker_status_ = 0;
  std::string redirect_;
  std::string page_;
};

} // namespace vt::testing
