#pragma once
// The page's event listeners, by event name and window label, as `plugin:event|listen` and
// `unlisten` register and remove them. The backends use it to find the listeners an emit
// reaches; it does not deliver anything itself. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::shell {

struct EventListener {
  std::uint32_t id = 0; // this registry's id, answered to the page by listen
  std::string event;
  std::string window_label;  // the window whose page listens
  std::uint32_t handler = 0; // the page's own callback id
};

class EventRegistry {
public:
  // Registers a listener and returns its id (never 0).
  std::uint32_t listen(std::string event, std::string window_label, std::uint32_t handler);
  // Removes the listener `id` of `event`; an unknown one is ignored.
  void unlisten(std::string_view event, std::uint32_t id);
  // Drops every listener of a window (its page went away).
  void forget_window(std::string_view window_label);
  // The listeners an emit of `event` reaches: all of them, or those of the windows labelled
  // `window_label`. In registration order.
  std::vector<EventListener> targets(std::string_view event,
                                     std::optional<std::string_view> window_label) const;

private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::vector<EventListener> listeners_;
};

} // namespace vt::shell
