/*
 * Builds the tray menu from a list of pending requests. It has fixed entries that open the window,
 * then one submenu per request, up to kTrayMenuMaxRequests, holding a detail line and approve and
 * deny entries whose ids carry the request's position, then quit. Alongside the menu it returns
 * the request ids in the same positional order, for the caller to record so a later "approve:N"
 * can be checked. Texts are cut by scalar count with an ellipsis, and the tooltip reports the
 * pending count.
 */
#include "tray/tray_menu.hpp"

#include <algorithm>
#include <utility>

#include "text/text.hpp"

namespace vt::tray {

namespace {

constexpr std::size_t kTitleChars = 40;
constexpr std::size_t kDetailChars = 48;

std::string join_plugin_action(const TrayPendingItem &item) {
  return item.plugin + " \u00b7 " + item.action;
}

} // namespace

// The cut point advances by each decoded sequence's length, so no multi-byte character is split.
// Example: max 5 and "abcdefg" (7 characters) keep 4, giving "abcd…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
  if (text::char_count(text) <= max)
    return std::string(text);
  std::size_t keep = max > 0 ? max - 1 : 0;
  std::size_t at = 0;
  for (std::size_t n = 0; n < keep && at < text.size(); ++n)
    at += text::decode_utf8(text, at).len;
  std::string out(text.substr(0, at));
  out += "\u2026";
  return out;
}

TrayMenuTexts tray_menu_texts(const TrayPendingItem &item) {
  TrayMenuTexts t;
  // A title names plugin and action when either is set: plugin "git" with action "push" gives "git
  // · push", and risk "high" gives the heading "[HIGH] git · push". The detail shows the label
  // unless it is empty or equals the title, which happens only when the title came from an uncut
  // label.
  bool named = !item.plugin.empty() || !item.action.empty();
  t.title = truncate_with_ellipsis(named ? join_plugin_action(item) : item.label, kTitleChars);
  t.heading = "[" + text::to_upper(item.risk) + "] " + t.title;
  t.detail = item.label.empty() || item.label == t.title
                 ? std::string("Review request")
                 : truncate_with_ellipsis(item.label, kDetailChars);
  return t;
}

Result<BoundTrayMenu> build_bound_tray_menu(shell::App &app,
                                            const std::vector<TrayPendingItem> &items) {
  using shell::MenuItem;
  std::vector<MenuItem> top;
  top.push_back(MenuItem::entry("show", "Open Vantrel Desktop"));
  top.push_back(MenuItem::entry("approvals", "Open Approvals"));
  top.push_back(MenuItem::separator());

  BoundTrayMenu out;
  // A placeholder whose id the handler ignores.
  if (items.empty()) {
    top.push_back(MenuItem::entry("empty", "No pending approvals", false));
  } else {
    // Example: 9 pending requests give 6 submenus with positions 0 to 5, and shown_requests holds
    // those 6 ids in that order.
    std::size_t n = std::min(items.size(), kTrayMenuMaxRequests);
    for (std::size_t i = 0; i < n; ++i) {
      TrayMenuTexts t = tray_menu_texts(items[i]);
      std::string pos = std::to_string(i);
      std::vector<MenuItem> children;
      children.push_back(MenuItem::entry("detail:" + pos, std::move(t.detail), false));
      children.push_back(MenuItem::separator());
      children.push_back(MenuItem::entry("approve:" + pos, "Approve with Vantrel"));
      children.push_back(MenuItem::entry("deny:" + pos, "Deny"));
      top.push_back(
          MenuItem::submenu("pend-" + pos, std::move(t.heading), true, std::move(children)));
      out.shown_requests.push_back(items[i].request_id);
    }
  }
  top.push_back(MenuItem::separator());
  top.push_back(MenuItem::entry("quit", "Quit"));

  // On a framework error nothing is returned, so no shown ids reach a caller without their menu.
  auto menu = app.create_menu(std::move(top));
  if (!menu)
    return err(std::move(menu).error());
  out.menu = std::move(menu).value();
  return out;
}

Result<BoundTrayMenu> build_bound_tray_menu(shell::App &app) {
  return build_bound_tray_menu(app, copy_pending_items());
}

// Returns only the menu and discards the shown request ids.
Result<shell::Menu> build_tray_menu(shell::App &app) {
  auto built = build_bound_tray_menu(app);
  if (!built)
    return err(std::move(built).error());
  return std::move(built).value().menu;
}

// Example: 0 gives "no pending approvals", 1 gives "1 pending approval", and 3 gives "3 pending
// approvals".
std::string tray_tooltip_for(std::uint64_t count) {
  if (count == 0)
    return "Vantrel Desktop \u00b7 no pending approvals";
  if (count == 1)
    return "Vantrel Desktop \u00b7 1 pending approval";
  return "Vantrel Desktop \u00b7 " + std::to_string(count) + " pending approvals";
}

// The count is read on its own, not in step with the list the menu is built from.
std::string tray_tooltip_text() {
  return tray_tooltip_for(TRAY_PENDING_COUNT.load(std::memory_order_relaxed));
}

} // namespace vt::tray
