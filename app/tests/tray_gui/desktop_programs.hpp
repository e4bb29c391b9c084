#pragma once
// The desktop's own programs in the tray tests (watchers, hosts, panels), started and ended by
// the test, and what the session bus says about them.

#include <optional>
#include <string>
#include <vector>

#include <glib.h>

namespace vt::shell::gtk {

// A program the test starts and ends (SIGTERM at the end, unless it was stopped before).
class Program {
public:
  explicit Program(std::vector<std::string> argv);
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return pid_ > 0; }
  // Whether the program has ended by itself.
  bool ended();
  // Sends `signal` and waits for the program's end.
  void stop(int signal = 15);

private:
  GPid pid_ = 0;
};

// Whether the watcher lists this process's item.
bool item_listed();

// A property of the watcher that runs, printed as GVariant text, or nothing.
std::optional<std::string> watcher_property(const char* name);
// The names on the session bus that begin with `prefix`.
std::vector<std::string> bus_names(const std::string& prefix);
// The unique name that owns `name`, or empty.
std::string name_owner(const std::string& name);

} // namespace vt::shell::gtk
