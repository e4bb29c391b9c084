#pragma once
// Windows a Wayland client cannot place itself. A window asked to stay on top and not to take
// the focus (the approval toast) becomes a layer surface on the overlay layer where the
// compositor offers layer shell (sway, KWin): above every window, never given the keyboard,
// and placed by anchoring it to its monitor's bottom-right corner. Other Wayland windows have
// no position the client can know.

#include <string>

#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace vt::shell::gtk {

// Whether the window's display is a Wayland one.
bool on_wayland(GtkWidget* window);

// The error a Wayland window's position answers.
std::string position_unknown_text();

// Makes `window` (not yet realized) a layer surface when `settings` ask for an unfocused window
// on top and the compositor offers layer shell; answers whether it did.
bool make_overlay(GtkWindow* window, const WindowOptions& settings);

// Whether this display can show a window on top without giving it the keyboard: X11, or a
// Wayland compositor with layer shell.
bool display_shows_unfocused_on_top(GdkDisplay* display);

// Moves the layer surface so that its top-left corner lands at `position` (physical pixels):
// the monitor holding that point, and margins from that monitor's bottom-right corner.
void place_overlay(GtkWindow* window, PhysicalPosition position);

} // namespace vt::shell::gtk
