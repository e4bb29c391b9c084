/*
 * Keeps the page's event listeners in one vector, with its id counter, under one mutex. listen
 * appends, unlisten and forget_window erase matches, and targets returns copies, so callers
 * deliver events without holding the lock.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <utility>

namespace vt::shell {

std::uint32_t EventRegistry::listen(std::string event, std::string window_label,
                                    std::uint32_t handler) {
  std::lock_guard<std::mutex> l(mutex_);
  std::uint32_t id = next_id_++;
  // When the counter wraps from 4294967295 to 0 it restarts at 1, so no id is 0.
  if (next_id_ == 0)
    next_id_ = 1;
  listeners_.push_back(EventListener{id, std::move(event), std::move(window_label), handler});
  return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard<std::mutex> l(mutex_);
  // Both id and event must match, so an id passed with a different event name removes nothing.
  std::erase_if(listeners_, [&](const EventListener &x) { return x.id == id && x.event == event; });
}

void EventRegistry::forget_window(std::string_view window_label) {
  std::lock_guard<std::mutex> l(mutex_);
  std::erase_if(listeners_, [&](const EventListener &x) { return x.window_label == window_label; });
}

std::vector<EventListener>
EventRegistry::targets(std::string_view event, std::optional<std::string_view> window_label) const {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<EventListener> out;
  for (const auto &x : listeners_) {
    if (x.event != event)
      continue;
    // With no label given, every window's listener of the event is kept.
    if (window_label && x.window_label != *window_label)
      continue;
    // Copies, so later unlisten or forget_window calls do not change the list a caller is
    // delivering to.
    out.push_back(x);
  }
  return out;
}

} // namespace vt::shell
