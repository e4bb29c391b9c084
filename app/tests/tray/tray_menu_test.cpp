// The tray menu built from the pending list, its texts, the tooltip and the ellipsis.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/tray_menu.hpp"
#include "tray_fixture.hpp"

namespace vt::tray {
namespace {

using shell::MenuItem;

// "id|text|enabled" per entry, "-" for a separator; a submenu lists its children after ">".
std::string describe(const MenuItem &m) {
  // A separator prints as "-". Any other entry prints as id, text and on/off, and a submenu lists
  // its children after ">".
  if (m.kind == MenuItem::Kind::Separator)
    return "-";
  std::string out = m.id + "|" + m.text + "|" + (m.enabled ? "on" : "off");
  if (m.kind == MenuItem::Kind::Submenu) {
    out += " >";
    for (const auto &c : m.children)
      out += " [" + describe(c) + "]";
  }
  return out;
}

std::vector<std::string> describe(const shell::Menu &menu) {
  std::vector<std::string> out;
  for (const auto &m : menu.items)
    out.push_back(describe(m));
  return out;
}

// Sets request_id to "r" plus only the members that `tray_menu_texts` reads.
TrayPendingItem record(std::string plugin, std::string action, std::string risk,
                       std::string label) {
  TrayPendingItem t;
  t.request_id = "r";
  t.plugin = std::move(plugin);
  t.action = std::move(action);
  t.risk = std::move(risk);
  t.label = std::move(label);
  return t;
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += unit;
  return out;
}

class TrayMenu : public TrayTest {};

// With no records, a disabled "empty" entry sits between the two separators.
TEST_F(TrayMenu, EmptyListGivesTheSixFixedEntries) {
  auto menu = build_tray_menu(*app);
  ASSERT_TRUE(menu.ok()) << menu.error();
  EXPECT_EQ(describe(*menu),
            (std::vector<std::string>{"show|Open Vantrel Desktop|on", "approvals|Open Approvals|on",
                                      "-", "empty|No pending approvals|off", "-", "quit|Quit|on"}));
}

// Eight records give only six submenus. shown_requests lists exactly those six ids, in order, for
// the action handler to match against. 11 lines = show, approvals, separator, six submenus,
// separator, quit.
TEST_F(TrayMenu, EightRecordsGiveSixSubmenus) {
  tray_set_pending_items(parse_array(elements(8)));
  auto built = build_bound_tray_menu(*app);
  ASSERT_TRUE(built.ok()) << built.error();
  auto lines = describe(built->menu);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[3], "pend-0|[WRITE] tool · action|on > [detail:0|Review request|off] [-] "
                      "[approve:0|Approve with Vantrel|on] [deny:0|Deny|on]");
  EXPECT_EQ(lines[8].substr(0, 7), "pend-5|");
  EXPECT_EQ(lines[9], "-");
  EXPECT_EQ(lines[10], "quit|Quit|on");
  EXPECT_EQ(built->shown_requests, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));
}

// A poisoned list copies as empty, so the menu has the "empty" entry and no shown requests.
TEST_F(TrayMenu, PoisonedListGivesTheEmptyMenu) {
  PendingItems list;
  store_pending_items(list, TRAY_PENDING_COUNT, parse_array(elements(3)));
  list.poison();
  auto built = build_bound_tray_menu(*app, copy_pending_items(list));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(describe(built->menu)[3], "empty|No pending approvals|off");
  EXPECT_TRUE(built->shown_requests.empty());
}

// The framework's menu error is returned as its text.
TEST_F(TrayMenu, FrameworkErrorIsReturned) {
  app->failures().create_menu = "menu refused";
  auto menu = build_tray_menu(*app);
  ASSERT_FALSE(menu.ok());
  EXPECT_EQ(menu.error(), "menu refused");
}

// The heading is the upper-cased risk in brackets, then "plugin · action" when either part is set,
// else the label, cut to 40 characters. The detail is the label, cut to 48 characters, unless it
// is empty, used as the title or equal to the joined text; then it is "Review request". Worked
// example: 41 characters give 39 plus "…".
TEST(TrayMenuTexts, TitleHeadingAndDetail) {
  const std::string label22 = "Remove the old reports";
  // " · " counts as three characters, although the middle dot is two bytes.
  const std::string p20 = repeat("p", 20), a18 = repeat("a", 18); // 20 + 3 + 18 = 41
  const std::string joined41 = p20 + " · " + a18;
  const std::string label60 = repeat("x", 60);
  struct Case {
    const char *name;
    TrayPendingItem item;
    std::string heading, detail;
  } cases[] = {
      {"plugin and action", record("files", "delete", "write", label22), "[WRITE] files · delete",
       label22},
      {"label as title", record("", "", "read", "Check email"), "[READ] Check email",
       "Review request"},
      {"plugin without action", record("files", "", "read", "Check email"), "[READ] files · ",
       "Check email"},
      {"action without plugin", record("", "delete", "read", "Check email"), "[READ]  · delete",
       "Check email"},
      {"label made of plugin and action", record("files", "delete", "WRITE", "files · delete"),
       "[WRITE] files · delete", "Review request"},
      {"41-character title", record(p20, a18, "WRITE", joined41),
       "[WRITE] " + p20 + " · " + repeat("a", 16) + "…", joined41},
      {"60-character label", record("p", "a", "WRITE", label60), "[WRITE] p · a",
       repeat("x", 47) + "…"},
      {"empty label", record("p", "a", "WRITE", ""), "[WRITE] p · a", "Review request"},
      {"empty risk", record("p", "a", "", "l"), "[] p · a", "l"},
      {"full upper-casing", record("p", "a", "straße", "l"), "[STRASSE] p · a", "l"},
      {"risk not shortened", record("p", "a", repeat("r", 50), "l"),
       "[" + repeat("R", 50) + "] p · a", "l"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = tray_menu_texts(c.item);
    EXPECT_EQ(t.heading, c.heading);
    EXPECT_EQ(t.detail, c.detail);
  }
}

// Zero reads "no", one is singular, and the largest uint64 prints in full. `tray_tooltip_text`
// reads the global count, which this plain TEST resets itself.
TEST(TrayTooltip, TextFollowsTheCount) {
  EXPECT_EQ(tray_tooltip_for(0), "Vantrel Desktop · no pending approvals");
  EXPECT_EQ(tray_tooltip_for(1), "Vantrel Desktop · 1 pending approval");
  EXPECT_EQ(tray_tooltip_for(2), "Vantrel Desktop · 2 pending approvals");
  EXPECT_EQ(tray_tooltip_for(12), "Vantrel Desktop · 12 pending approvals");
  EXPECT_EQ(tray_tooltip_for(18446744073709551615u),
            "Vantrel Desktop · 18446744073709551615 pending approvals");
  TRAY_PENDING_COUNT.store(3);
  EXPECT_EQ(tray_tooltip_text(), "Vantrel Desktop · 3 pending approvals");
  TRAY_PENDING_COUNT.store(0);
}

// max counts characters, and the ellipsis counts as one of them: 41 'a's at max 40 give 39 plus
// "…". A string no longer than max is returned unchanged, and "abc" at max 1 gives just "…".
TEST(TrayTruncate, CountsCharactersNotBytes) {
  const std::string s40 = repeat("a", 40);
  const std::string s41 = repeat("a", 41);
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {s40, 40, s40},
      {s41, 40, repeat("a", 39) + "…"},
      {repeat("é", 41), 40, repeat("é", 39) + "…"},
      {repeat("😀", 3), 2, "😀…"},
      {"abc", 1, "…"},
      {"", 1, ""},
      {"a", 1, "a"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(truncate_with_ellipsis(c.in, c.max), c.out) << c.in << " / " << c.max;
}

} // namespace
} // namespace vt::tray
