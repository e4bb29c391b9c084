// The GDK backend preferred before GTK starts: X11 when a Wayland session also offers X11,
// except on sway, unless the user chose with GDK_BACKEND.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "shell/gtk/display_backend.hpp"

namespace vt::shell::gtk {
namespace {

TEST(ShellHelpers, DisplayBackendPrefersX11WhenWaylandAlsoOffersIt) {
  using O = std::optional<std::string_view>;
  struct Case {
    O wayland, display, gdk_backend, desktop, swaysock;
    O expected;
  };
  const O none;
  const O sock = "/run/user/1000/sway-ipc.1000.7.sock";
  const Case cases[] = {
      {"wayland-0", ":0", none, none, none, "x11,*"},
      {"wayland-0", none, none, none, none, none}, // Wayland only: GDK's own choice
      {none, ":0", none, none, none, none},        // X11 only
      {none, none, none, none, none, none},
      {"wayland-0", "", none, none, none, none}, // set but empty counts as unset
      {"", ":0", none, none, none, none},
      {"wayland-0", ":0", "wayland", none, none, none}, // the user's choice stands
      {"wayland-0", ":0", "x11", none, none, none},
      {"wayland-0", ":0", "", none, none, "x11,*"},
      {"wayland-0", ":0", none, "GNOME", none, "x11,*"},
      {"wayland-0", ":0", none, "KDE", none, "x11,*"},
      // sway: its layer shell, not its XWayland
      {"wayland-1", ":0", none, none, sock, none},
      {"wayland-1", ":0", none, "sway", none, none},
      {"wayland-1", ":0", none, "Sway", none, none},
      {"wayland-1", ":0", none, "GNOME:sway", none, none},
      {"wayland-1", ":0", none, "sway:GNOME", none, none},
      {"wayland-1", ":0", none, "swayfx", none, "x11,*"},
      {"wayland-1", ":0", none, "", "", "x11,*"},
      {"wayland-1", ":0", "x11", "sway", sock, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preferred_gdk_backends({c.wayland, c.display, c.gdk_backend, c.desktop, c.swaysock}),
              c.expected)
        << c.wayland.value_or("(unset)") << " / " << c.display.value_or("(unset)") << " / "
        << c.gdk_backend.value_or("(unset)") << " / " << c.desktop.value_or("(unset)") << " / "
        << c.swaysock.value_or("(unset)");
}

} // namespace
} // namespace vt::shell::gtk
