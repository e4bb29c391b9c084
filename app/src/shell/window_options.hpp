#pragma once
// Turning a window of the app's configuration into the shell's window options; both
// backends build their configured windows through this.

#include "config/app_context.hpp"
#include "shell/shell.hpp"

namespace vt::shell {

// The options of a configured window, in the shell's terms.
WindowOptions options_of(const config::WindowSettings& configured);

} // namespace vt::shell
