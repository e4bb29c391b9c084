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
  // Starts the host and waits until it owns the watcher's name; with `host_registered`
  // false, the watcher has no host at first.
  bool start(bool host_registered = true);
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
