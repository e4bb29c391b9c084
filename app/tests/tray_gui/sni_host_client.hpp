#pragma once
// The test's side of sni_host.py: starts it on the session bus of the test's environment and
// asks it one command at a time.

#include <chrono>
#include <optional>
#include <string>

#include <glib.h>

#include "json/value.hpp"

namespace vt::shell::gtk {

class SniHost {
public:
  ~SniHost();
  enum class Mode {
    WatcherWithHost,   // the watcher, telling of a registered host
    WatcherNoHost,     // the watcher, with no host registered at first
    WatcherNoHostName, // the watcher, telling of a host that owns no host name (GNOME's)
    StandbyNoRead,     // a second watcher and host, queued for the watcher's name, that never
                       // reads an item by itself
    Client,            // no watcher: finds the item through the one that runs
  };
  // Starts the host and waits until it is ready (owns the watcher's name, when it is one).
  bool start(Mode mode = Mode::WatcherWithHost);
  // Sends one command; answers the host's JSON answer, or nothing when it failed or did not
  // answer within `limit` (the error is in last_error()).
  std::optional<json::Value> ask(const std::string& command,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::string& last_error() const { return error_; }

private:
  std::optional<json::Value> read_answer(std::chrono::milliseconds limit);

  GPid pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::string error_;
};

} // namespace vt::shell::gtk
