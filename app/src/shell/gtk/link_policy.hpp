#pragma once
// Which link clicks in the front end leave the web view for the system's default handler.

#include <string_view>

namespace vt::shell::gtk {

struct LinkClick {
  bool new_window = false; // the link's target asks for a new window ("_blank")
  unsigned button = 0;     // 1 = left, 2 = middle, 3 = right; 0 = not a mouse click
  bool ctrl = false;
  bool shift = false;
};

// True when the click is a left click on a "_blank" link, or a left click on any link with
// Ctrl or Shift held, and the address is an http:, https:, mailto: or tel: one.
bool opens_externally(const LinkClick &click, std::string_view uri);

} // namespace vt::shell::gtk
