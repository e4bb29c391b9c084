#pragma once
// The set-up hook the shell runs once, on the event-loop thread, after the configured
// windows exist.

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::app {

// Sets up the tray (a failure is printed and ignored) and loads the session cache from the
// credential store (its result is not looked at). Always succeeds.
Status setup_app(shell::App& app);

} // namespace vt::app
