/*
 * Decides from the mouse button, the modifiers and the URI scheme which link clicks leave for the
 * system handler. It also sorts top-level loads into staying in the window, going to the browser
 * or being refused, using a case-insensitive scheme test.
 */
#include "shell/gtk/link_policy.hpp"

#include <array>
#include <cctype>
#include <string>

namespace vt::shell::gtk {

namespace {

// Schemes compare case-insensitively.
bool has_scheme(std::string_view uri, std::string_view scheme) {
  // The scheme must be followed directly by ':', so "https:x" does not match "http"; the scheme
  // argument must be lower case, since only the URI is folded.
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':')
    return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
      return false;
  }
  return true;
}

} // namespace

bool opens_externally(const LinkClick& click, std::string_view uri) {
  if (click.button != 1)
    return false;
  if (!click.new_window && !click.ctrl && !click.shift)
    return false;
  constexpr std::array<std::string_view, 4> schemes = {"http", "https", "mailto", "tel"};
  for (auto scheme : schemes) {
    if (has_scheme(uri, scheme))
      return true;
  }
  return false;
}

Departure departure(std::string_view uri, const config::Url& origin) {
  // Same origin is tested first, so an http or https address on the app's origin stays in the
  // window.
  if (auto url = config::Url::parse(uri); url && url->same_origin(origin))
    return Departure::Stay;
  return has_scheme(uri, "http") || has_scheme(uri, "https") ? Departure::Browser
                                                             : Departure::Refuse;
}

} // namespace vt::shell::gtk
