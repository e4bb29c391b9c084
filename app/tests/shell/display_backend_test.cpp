// The GDK backend preferred before GTK starts: X11 when a Wayland session also offers X11,
// unless the user chose with GDK_BACKEND.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "shell/gtk/display_backend.hpp"

namespace vt::shell::gtk {
namespace {

TEST(ShellHelpers, DisplayBackendPrefersX11WhenWaylandAlsoOffersIt) {
  using O = std::optional<std::string_view>;
  struct Case {
    O wayland, display, gdk_backend;
    O expected;
  };
  const O none;
  const Case cases[] = {
      {"wayland-0", ":0", none, "x11,*"},
      {"wayland-0", none, none, none}, // Wayland only: GDK's own choice
      {none, ":0", none, none},        // X11 only
      {none, none, none, none},
      {"wayland-0", "", none, none}, // set but empty counts as unset
      {"", ":0", none, none},
      {"wayland-0", ":0", "wayland", none}, // the user's choice stands
      {"wayland-0", ":0", "x11", none},
      {"wayland-0", ":0", "", "x11,*"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preferred_gdk_backends(c.wayland, c.display, c.gdk_backend), c.expected)
        << c.wayland.value_or("(unset)") << " / " << c.display.value_or("(unset)") << " / "
        << c.gdk_backend.value_or("(unset)");
}

} // namespace
} // namespace vt::shell::gtk
