#pragma once
// Runs work on the GLib main loop's thread (the event-loop thread) from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "util/result.hpp"

namespace vt::shell::gtk {

class MainThread {
public:
  // Called on the event-loop thread before the loop runs; from then on tasks are accepted.
  void start();
  // Called on the event-loop thread after the loop has ended: later tasks are refused, and
  // callers still waiting for a task that will never run are released with an error.
  void stop();

  bool is_current() const;
  bool running() const;

  // Runs `task` on the event-loop thread and waits for it (inline on that thread).
  Status run_and_wait(std::function<void()> task);
  // Queues `task` for the event-loop thread without waiting; dropped once the loop ended.
  void post(std::function<void()> task);

private:
  struct Pending;
  static int dispatch(void *data);

  mutable std::mutex mutex_;
  std::thread::id owner_;
  bool running_ = false;
  std::set<std::shared_ptr<Pending>> waiting_;
};

} // namespace vt::shell::gtk
