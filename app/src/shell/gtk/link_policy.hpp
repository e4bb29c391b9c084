#pragma once
// Which link clicks in the front end leave the web view for the system's default handler, and
// where a window that keeps to the app's origin sends a page load off it.

#include <string_view>

#include "config/url.hpp"

namespace vt::shell::gtk {

struct LinkClick {
  bool new_window = false; // the link's target asks for a new window ("_blank")
  unsigned button = 0;     // 1 = left, 2 = middle, 3 = right; 0 = not a mouse click
  bool ctrl = false;
  bool shift = false;
};

// True when the click is a left click on a "_blank" link, or a left click on any link with
// Ctrl or Shift held, and the address is an http:, https:, mailto: or tel: one.
bool opens_externally(const LinkClick& click, std::string_view uri);

enum class Departure {
  Stay,    // on the app's origin: loaded in the window
  Browser, // another http: or https: origin: the system browser
  Refuse,  // anything else: not loaded at all
};

// Where a top-level load of `uri` goes from a window that keeps to `origin`.
Departure departure(std::string_view uri, const config::Url& origin);

} // namespace vt::shell::gtk
