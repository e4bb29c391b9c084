#include "shell/gtk/display_backend.hpp"

#include <cstdlib>
#include <string>

#include <gdk/gdk.h>

namespace vt::shell::gtk {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string_view(value);
}

bool set(std::optional<std::string_view> value) { return value && !value->empty(); }

} // namespace

std::optional<std::string_view>
preferred_gdk_backends(std::optional<std::string_view> wayland_display,
                       std::optional<std::string_view> display,
                       std::optional<std::string_view> gdk_backend) {
  // GDK_BACKEND only picks among the allowed backends, so a user's choice of it would be
  // overridden by any list set here.
  if (set(gdk_backend) || !set(wayland_display) || !set(display))
    return std::nullopt;
  // X11 first; Wayland stays the way out when the X server cannot be reached after all.
  return std::string_view("x11,*");
}

void prefer_x11_under_wayland() {
  auto backends =
      preferred_gdk_backends(env("WAYLAND_DISPLAY"), env("DISPLAY"), env("GDK_BACKEND"));
  if (backends)
    gdk_set_allowed_backends(std::string(*backends).c_str());
}

} // namespace vt::shell::gtk
