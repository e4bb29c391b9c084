#pragma once
// The desktop backend of this build. The GTK backend provides
//   std::unique_ptr<vt::shell::Builder> vt::shell::gtk::make_gtk_builder();
// in "shell/gtk/gtk_shell.hpp"; without it the build has no desktop backend and running the
// application fails with an error.

#include <memory>

#include "shell/builder.hpp"
#include "util/result.hpp"

namespace vt::shell {

Result<std::unique_ptr<Builder>> make_platform_builder();

} // namespace vt::shell
