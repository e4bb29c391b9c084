#pragma once
// A one-connection TCP server on 127.0.0.1 that answers with bytes fixed in advance, for the
// answers a well-behaved HTTP server cannot give (a body cut short, a request never answered).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vt::test {

// A port on 127.0.0.1 with nothing listening on it (bound, then released).
inline int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    throw std::runtime_error("cannot bind 127.0.0.1");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

class ScriptedServer {
public:
  enum class After { Close, Hold };

  // Accepts one connection, reads the request head, writes `reply`, then closes the
  // connection or holds it open until the server is destroyed. With accept_connection false it
  // listens but never accepts, so a client connects and then waits forever.
  explicit ScriptedServer(std::string reply, After after = After::Close,
                          bool accept_connection = true)
      : reply_(std::move(reply)), after_(after) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    if (accept_connection)
      thread_ = std::thread([this] { serve(); });
  }

  ScriptedServer(const ScriptedServer &) = delete;
  ScriptedServer &operator=(const ScriptedServer &) = delete;

  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    close(listen_fd_);
  }

  int port() const { return port_; }
  // What the client sent up to the end of its header block (empty until then).
  std::string request_head() {
    std::lock_guard<std::mutex> lock(mutex_);
    return head_;
  }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0)
        return true;
    }
    return false;
  }

  void serve() {
    if (!wait_readable(listen_fd_))
      return;
    const int conn = accept(listen_fd_, nullptr, nullptr);
    if (conn < 0)
      return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
      if (!wait_readable(conn))
        break;
      const ssize_t n = read(conn, buf, sizeof(buf));
      if (n <= 0)
        break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      head_ = head.substr(0, head.find("\r\n\r\n") + 4);
    }
    if (!stop_) {
      size_t off = 0;
      while (off < reply_.size()) {
        const ssize_t n = send(conn, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
          break;
        off += static_cast<size_t>(n);
      }
    }
    if (after_ == After::Hold) {
      while (!stop_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(conn);
  }

  std::string reply_;
  After after_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string head_;
  std::thread thread_;
};

} // namespace vt::test
