#include "shell/gtk/display_backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace vt::shell::gtk {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string_view(value);
}

bool set(std::optional<std::string_view> value) { return value && !value->empty(); }

bool lists_sway(std::string_view desktops) {
  while (!desktops.empty()) {
    auto colon = desktops.find(':');
    std::string_view one = desktops.substr(0, colon);
    if (one.size() == 4 && g_ascii_strncasecmp(one.data(), "sway", 4) == 0)
      return true;
    if (colon == std::string_view::npos)
      break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

} // namespace

std::optional<std::string_view> preferred_gdk_backends(const DisplayEnvironment& e) {
  // GDK_BACKEND only picks among the allowed backends, so a user's choice of it would be
  // overridden by any list set here.
  if (set(e.gdk_backend) || !set(e.wayland_display) || !set(e.display))
    return std::nullopt;
  if (set(e.swaysock) || (e.current_desktop && lists_sway(*e.current_desktop)))
    return std::nullopt;
  // X11 first; Wayland stays the way out when the X server cannot be reached after all.
  return std::string_view("x11,*");
}

bool prefer_x11_under_wayland() {
  DisplayEnvironment e{env("WAYLAND_DISPLAY"), env("DISPLAY"), env("GDK_BACKEND"),
                       env("XDG_CURRENT_DESKTOP"), env("SWAYSOCK")};
  auto backends = preferred_gdk_backends(e);
  if (!backends)
    return false;
  gdk_set_allowed_backends(std::string(*backends).c_str());
  return true;
}

void report_x11_not_opened(bool x11_asked) {
  GdkDisplay* display = gdk_display_get_default();
  if (!x11_asked || display == nullptr || GDK_IS_X11_DISPLAY(display))
    return;
  const char* name = std::getenv("DISPLAY");
  std::fprintf(stderr,
               "vantrel-desktop: the X11 display %s could not be opened; running on Wayland\n",
               name != nullptr ? name : "");
  std::fflush(stderr);
}

} // namespace vt::shell::gtk
