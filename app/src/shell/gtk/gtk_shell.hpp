#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the shell.

#include <memory>

#include "shell/builder.hpp"

namespace vt::shell::gtk {

// A builder whose run() opens the display, builds the context's windows and runs the GTK
// main loop on the calling thread. Without a display, or when a web view cannot be made,
// run() answers the error instead.
std::unique_ptr<Builder> make_gtk_builder();

} // namespace vt::shell::gtk
