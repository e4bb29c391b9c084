#include "shell/backend.hpp"

#if __has_include("shell/gtk/gtk_shell.hpp")
#include "shell/gtk/gtk_shell.hpp"
#define VANTREL_HAVE_GTK_SHELL 1
#endif

namespace vt::shell {

Result<std::unique_ptr<Builder>> make_platform_builder() {
#ifdef VANTREL_HAVE_GTK_SHELL
  return gtk::make_gtk_builder();
#else
  return err(std::string("this build has no desktop backend"));
#endif
}

} // namespace vt::shell
