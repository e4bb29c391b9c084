#pragma once
// The GDK backend the shell runs on. The approval toast's placement and keep-above need X11
// window positioning, which Wayland does not give a client, so a Wayland session that also
// offers X11 (XWayland: DISPLAY set) runs the shell on X11. A GDK_BACKEND the user set is
// left to decide. Kept free of GTK headers.

#include <optional>
#include <string_view>

namespace vt::shell::gtk {

// What GDK may use, as for gdk_set_allowed_backends, or nothing to leave GDK's default. The
// arguments are the environment's values, absent when unset.
std::optional<std::string_view>
preferred_gdk_backends(std::optional<std::string_view> wayland_display,
                       std::optional<std::string_view> display,
                       std::optional<std::string_view> gdk_backend);

// Applies the preference for this process's environment; call before GTK opens a display.
void prefer_x11_under_wayland();

} // namespace vt::shell::gtk
