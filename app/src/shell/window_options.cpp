/*
 * Copies a configured window's fields into WindowOptions one by one. The configured width and
 * height always become an explicit inner size, and a minimum size is set only when at least one
 * minimum is configured.
 */
#include "shell/window_options.hpp"

namespace vt::shell {

WindowOptions options_of(const config::WindowSettings& c) {
  WindowOptions s;
  s.label = c.label;
  s.url = c.url;
  s.title = c.title;
  s.inner_size = LogicalSize{c.width, c.height};
  if (c.min_width || c.min_height)
    s.min_inner_size = LogicalSize{c.min_width.value_or(0), c.min_height.value_or(0)};
  s.center = c.center;
  s.resizable = c.resizable;
  s.decorations = c.decorations;
  s.transparent = c.transparent;
  s.always_on_top = c.always_on_top;
  s.skip_taskbar = c.skip_taskbar;
  s.shadow = c.shadow;
  s.visible = c.visible;
  s.focused = c.focus;
  s.drag_drop = c.drag_drop_enabled;
  return s;
}

} // namespace vt::shell
