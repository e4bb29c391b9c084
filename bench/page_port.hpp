#pragma once
// The shell benches' page server on the front-end address.

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace vt::bench {

// Binds `server` to 127.0.0.1:`port`, waiting up to 75 s while connections of an earlier server
// wind down. Plain SO_REUSEADDR: the library's default (SO_REUSEPORT) would let the bench share
// the port silently with a server that already listens there.
inline bool bind_page_port(httplib::Server& server, int port) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  for (int attempt = 0; attempt < 150; ++attempt) {
    if (server.bind_to_port("127.0.0.1", port))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

} // namespace vt::bench
