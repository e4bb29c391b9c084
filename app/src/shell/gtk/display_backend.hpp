#pragma once
// The GDK backend the shell runs on. The approval toast's placement and keep-above need X11
// window positioning, which Wayland does not give a client, so a Wayland session that also
// offers X11 (XWayland: DISPLAY set) runs the shell on X11. sway is the exception: it tiles
// and focuses X11 windows as it does any other, while on Wayland it offers layer shell, where
// the toast is a layer surface (overlay_window.hpp). A GDK_BACKEND the user set is left to
// decide. Kept free of GTK headers.

#include <optional>
#include <string_view>

namespace vt::shell::gtk {

// The session's environment as far as the choice goes; absent: unset.
struct DisplayEnvironment {
  std::optional<std::string_view> wayland_display, display, gdk_backend;
  std::optional<std::string_view> current_desktop; // XDG_CURRENT_DESKTOP
  std::optional<std::string_view> swaysock;        // SWAYSOCK: set by sway for its clients
};

// What GDK may use, as for gdk_set_allowed_backends, or nothing to leave GDK's default.
std::optional<std::string_view> preferred_gdk_backends(const DisplayEnvironment& env);

// Applies the preference for this process's environment; call before GTK opens a display.
// Answers whether X11 was asked for.
bool prefer_x11_under_wayland();

// Once GTK has opened its display: says so on standard error when X11 was asked for and GDK
// opened another display.
void report_x11_not_opened(bool x11_asked);

} // namespace vt::shell::gtk
