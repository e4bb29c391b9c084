#include "shell/backend.hpp"

#include "shell/gtk/gtk_shell.hpp"

namespace vt::shell {

// The Linux build's desktop backend is GTK 3 with WebKitGTK.
Result<std::unique_ptr<Builder>> make_platform_builder() { return gtk::make_gtk_builder(); }

} // namespace vt::shell
