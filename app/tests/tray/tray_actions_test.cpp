// Tray menu actions: the position grammar, "tray-verdict" with its payload, the main window,
// quit, and entries of a menu built from an older list.

#include <gtest/gtest.h>

#include <string>

#include "tray/tray_setup.hpp"
#include "tray_fixture.hpp"

namespace vt::tray {
namespace {

// A position is one or more ASCII decimal digits, with at most one leading "+" and any leading
// zeros, up to the largest uint64. A lone sign, a minus, spaces, a hex prefix, a value past
// 18446744073709551615 or a non-ASCII digit all give nullopt.
TEST(TrayPosition, Grammar) {
  struct Case {
    const char *rest;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"2", 2},
      {"+2", 2},
      {"02", 2},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x1", std::nullopt},
      {"١", std::nullopt}, // an Arabic-Indic digit
  };
  // The quotes make empty and space-padded inputs visible in failure output.
  for (const auto &c : cases)
    EXPECT_EQ(parse_tray_position(c.rest), c.value) << '"' << c.rest << '"';
}

// Tests that fire menu ids at the installed tray and read the "tray-verdict" events this produces.
class TrayActions : public TrayTest {
protected:
  // Pushes a list and installs the tray's menu for it, as set-up does.
  void push_and_show(const std::string &items) {
    // The first call installs the tray with kNoRefresh, so no background pass rebuilds the menu
    // during the test. Later calls rebuild it with `tray_refresh_pass`. Either way, the menu shows
    // the list as it was at that moment.
    tray_set_pending_items(parse_array(items));
    if (!app->tray_state(kTrayId)) {
      ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
    } else {
      tray_refresh_pass(*app);
    }
  }
  // Fails the test if the event is not delivered. A handler that does nothing still counts as
  // delivered.
  void choose(const std::string &id) { ASSERT_TRUE(app->fire_tray_menu_event(kTrayId, id)); }
  // Collects the verdict payloads in the order they were emitted, and checks that each one was
  // broadcast with no target label.
  std::vector<std::string> verdicts() const {
    std::vector<std::string> out;
    for (auto &e : events_named("tray-verdict")) {
      EXPECT_FALSE(e.target_label.has_value()) << "sent to every listener";
      out.push_back(e.payload_json);
    }
    return out;
  }
};

// A verdict carries the element's members, and the payload's nonce, plugin and action; the action
// goes out as "tool". quietMinutes is the stored value on approve and 0 on deny. The second record
// has no profile, so it reports profileId "".
TEST_F(TrayActions, ApproveAndDenyReportTheRecord) {
  make_main();
  push_and_show(R"([{"request_id":"req-1","payload_hash":"ph","host_instance":"hi",)"
                R"("profile_id":"prof","payload":{"plugin":"files","action":"delete",)"
                R"("nonce":"n-1","summary":"Delete it"}},)" +
                element("req-2") + "]");
  // Set after the list is pushed, which shows the value is read when the approve happens.
  TRAY_QUIET_AFTER_APPROVE_MINUTES.store(15);
  choose("approve:0");
  // Uses the "+" form of a position.
  choose("deny:+1");
  EXPECT_EQ(verdicts(),
            (std::vector<std::string>{
                R"({"requestId":"req-1","payloadHash":"ph","hostInstance":"hi",)"
                R"("profileId":"prof","nonce":"n-1","decision":"approved","remember":false,)"
                R"("quietMinutes":15,"plugin":"files","tool":"delete"})",
                R"({"requestId":"req-2","payloadHash":"h-req-2","hostInstance":"host",)"
                R"("profileId":"","nonce":"","decision":"denied","remember":false,)"
                R"("quietMinutes":0,"plugin":"tool","tool":"action"})"}));
  // Any verdict also brings the main window into view and focus.
  auto main = app->window_state("main");
  EXPECT_TRUE(main->visible && main->focused) << "the main window comes into view";
}

// None of these ids reaches a record: position 3 is past three records, and the others are
// malformed, wrongly cased, unknown or overflowing. None of them emits, shows the window or exits.
TEST_F(TrayActions, OtherIdsAndPositionsDoNothing) {
  make_main();
  // The window is hidden first, so any id that showed it would be caught.
  app->update_window("main", [](auto &w) { w.visible = false; });
  push_and_show(elements(3));
  for (const char *id : {"approve:3", "deny:3", "approve:-1", "approve:+", "approve:", "approve: 1",
                         "approve:1x", "approved:0", "Approve:0", "deny", "approve", "detail:0",
                         "pend-0", "empty", "", ":0", "deny:18446744073709551616"}) {
    choose(id);
  }
  EXPECT_TRUE(verdicts().empty());
  EXPECT_FALSE(app->window_state("main")->visible);
  EXPECT_FALSE(app->exit_code().has_value());

  // Leading zeros are accepted: "02" names r2.
  choose("approve:02");
  ASSERT_EQ(verdicts().size(), 1u);
  EXPECT_NE(verdicts()[0].find(R"("requestId":"r2")"), std::string::npos);
}

// The poisoned case calls `handle_tray_menu_event` directly, with its own list and shown requests
// in place of the globals. The shown ids r0 and r1 match, but the poisoned list reads as empty, so
// nothing is reported.
TEST_F(TrayActions, EmptyAndPoisonedListsReportNothing) {
  make_main();
  push_and_show("[]");
  choose("approve:0");
  EXPECT_TRUE(verdicts().empty());

  PendingItems poisoned;
  store_pending_items(poisoned, TRAY_PENDING_COUNT, parse_array(elements(2)));
  poisoned.poison();
  ShownRequests shown;
  set_shown_requests({"r0", "r1"}, shown);
  handle_tray_menu_event(*app, "approve:0", poisoned, shown);
  EXPECT_TRUE(verdicts().empty());
}

// An entry acts only if the record now at its position has the request id that the menu showed
// there. If it does not, nothing is reported.
TEST_F(TrayActions, EntryOfAnOlderListDoesNotNameAnotherRequest) {
  make_main();
  push_and_show(elements(2, "old"));
  // The front end replaces the list; the installed menu still shows old0 and old1.
  tray_set_pending_items(parse_array(elements(1, "new")));
  choose("approve:0");
  choose("deny:1");
  EXPECT_TRUE(verdicts().empty());

  // The same request at the same position is still the one the entry showed.
  tray_set_pending_items(parse_array("[" + element("old0") + "]"));
  choose("deny:0");
  ASSERT_EQ(verdicts().size(), 1u);
  EXPECT_NE(verdicts()[0].find(R"("requestId":"old0")"), std::string::npos);

  // Once the menu is rebuilt, its entries name the new list.
  tray_set_pending_items(parse_array(elements(1, "new")));
  // The refresh rebuilds both the menu and the shown requests from the current list.
  tray_refresh_pass(*app);
  choose("approve:0");
  ASSERT_EQ(verdicts().size(), 2u);
  EXPECT_NE(verdicts()[1].find(R"("requestId":"new0")"), std::string::npos);
}

// "show" makes the window visible, un-minimised and focused. "approvals" only makes it visible.
// "quit" sets exit code 0.
TEST_F(TrayActions, ShowApprovalsAndQuit) {
  make_main();
  push_and_show("[]");
  app->update_window("main", [](auto &w) {
    w.visible = false;
    w.minimized = true;
    w.focused = false;
  });
  choose("show");
  auto w = app->window_state("main");
  EXPECT_TRUE(w->visible && !w->minimized && w->focused);

  app->update_window("main", [](auto &s) { s.visible = false; });
  choose("approvals");
  EXPECT_TRUE(app->window_state("main")->visible);
  // No events at all, so also no tray-verdict.
  EXPECT_TRUE(app->events().empty()) << "neither tells the front end anything";

  choose("quit");
  EXPECT_EQ(app->exit_code(), std::optional<int>(0));
}

// With no main window, approve still emits. With emit and window failures injected, both calls
// still return normally; the second verdict is simply lost, so the count stays at 1.
TEST_F(TrayActions, MissingMainWindowStillEmitsAndEveryFailureIsDropped) {
  push_and_show(elements(1));
  choose("show");
  choose("approve:0");
  EXPECT_EQ(verdicts().size(), 1u);

  make_main();
  app->failures().emit = "cannot emit";
  app->failures().window_ops = "window refused";
  choose("approve:0");
  choose("show");
  EXPECT_EQ(verdicts().size(), 1u);
}

} // namespace
} // namespace vt::tray
