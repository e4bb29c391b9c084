#pragma once
// What the X server says about a GDK window, and a window manager's close request. Kept apart
// from the other test code: the Xlib headers define macros that clash with it.

#include <optional>

#include <gdk/gdk.h>

namespace vt::shell::gtk {

struct XWindowFacts {
  int x = 0, y = 0, width = 0, height = 0; // on the root window
  int stacking = -1;                       // index among the root's children, bottom to top
};

std::optional<XWindowFacts> query_x_window(GdkWindow *window);

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
bool send_wm_delete(GdkWindow *window);

} // namespace vt::shell::gtk
