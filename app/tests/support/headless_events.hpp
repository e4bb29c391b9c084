#pragma once
// The events a headless application recorded under one name, in the order they were sent.

#include <string_view>
#include <vector>

#include "shell/headless/headless_shell.hpp"

namespace vt::testing {

inline std::vector<shell::headless::EmittedEvent>
events_named(const shell::headless::HeadlessApp& app, std::string_view name) {
  std::vector<shell::headless::EmittedEvent> out;
  for (auto& e : app.events())
    if (e.event == name)
      out.push_back(e);
  return out;
}

} // namespace vt::testing
