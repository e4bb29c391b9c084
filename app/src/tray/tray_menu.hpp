#pragma once
// The tray menu, built whole from a copy of the pending list, and the tooltip text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "tray/tray_values.hpp"
#include "util/result.hpp"

namespace vt::tray {

// At most this many pending requests get a submenu.
inline constexpr std::size_t kTrayMenuMaxRequests = 6;

// A new menu from a copy of TRAY_PENDING_ITEMS (the empty list's menu when its lock is
// poisoned), or the framework's error.
Result<shell::Menu> build_tray_menu(shell::App &app);

// A built menu with the request id that the approve and deny entries at each position show.
struct BoundTrayMenu {
  shell::Menu menu;
  std::vector<std::string> shown_requests;
};
Result<BoundTrayMenu> build_bound_tray_menu(shell::App &app);
// The same from a given list.
Result<BoundTrayMenu> build_bound_tray_menu(shell::App &app,
                                            const std::vector<TrayPendingItem> &items);

// The texts of one request's submenu.
struct TrayMenuTexts {
  std::string title;
  std::string heading;
  std::string detail;
};
TrayMenuTexts tray_menu_texts(const TrayPendingItem &item);

// The tooltip for the current TRAY_PENDING_COUNT, and for a given count.
std::string tray_tooltip_text();
std::string tray_tooltip_for(std::uint64_t count);

// The text cut to `max` characters (Unicode scalar values), the last one then "…";
// unchanged when it has at most `max`. `max` is at least 1.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);

} // namespace vt::tray
