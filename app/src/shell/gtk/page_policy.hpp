#pragma once
// What a page may do to the user's machine and to its window besides its commands: no download
// is saved, a drop never loads what was dropped, and a window opened on the app's origin keeps
// to it (http and https go to the system browser, anything else is refused).

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "config/url.hpp"

namespace vt::shell::gtk {

// Cancels every download of `context` before it has a file: pages start downloads without the
// user choosing one, and the engine's default place would overwrite or remove the user's files.
void refuse_downloads(WebKitWebContext* context);

struct PagePolicy {
  config::Url origin;       // the app's origin
  bool keeps_origin = true; // top-level loads off `origin` are not loaded in this view
  bool drag_drop = true;    // the page gets drag and drop events; false: the view takes no drops
  std::function<void(const std::string&)> open_externally; // an address for the system browser
};

// Applies `policy` to `view` for the view's lifetime: the context menu offers no downloads, a
// drop never navigates, and top-level loads keep to the origin when `keeps_origin`.
void apply_page_policy(WebKitWebView* view, PagePolicy policy);

} // namespace vt::shell::gtk
