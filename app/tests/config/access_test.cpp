// The access table and the check the shell makes for every front-end call.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/access.hpp"
#include "config/app_context.hpp"

namespace vt::config {
namespace {

// Checks the access table built from the app's manifests against a list written out by hand, then
// the check the shell makes for each front-end call. authority() builds the app context once from
// an empty input and keeps its authority for every test. The table tests compare keys, walk order,
// grant counts, the window patterns of each grant and the opener's URL scope; the check tests
// cover the Framework, Dispatcher and Refused outcomes, exact look-ups, refusal text, webview and
// URL matching, and the denied table. A hand-built authority tests matching rules the built one
// does not use.
const AccessAuthority &authority() {
  static const AccessAuthority a = [] {
    auto ctx = build_app_context({});
    EXPECT_TRUE(ctx.ok()) << ctx.error();
    return std::move(ctx.value().authority);
  }();
  return a;
}

// One plugin group: its command names and the subset that holds two grants instead of one.
struct Group {
  std::string name;
  std::vector<std::string> commands; // in byte order
  std::vector<std::string> two_grants;
};

// The admitted keys by group, written out independently of the manifests they come from.
std::vector<Group> expected_groups() {
  // The framework version command sorts between "supports_multiple_windows" and "version", since
  // the list is kept in byte order.
  const std::string v(kFrameworkVersionCommand);
  std::vector<Group> g = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", v, "version"},
       {}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"},
       {}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
        "webview_size"},
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_always_on_top",
        "set_focus",
        "set_position",
        "set_size",
        "set_skip_taskbar",
        "show",
        "theme",
        "title"},
       {}},
  };
  // Whole groups whose default set is granted twice.
  for (Group &group : g) {
    // In these three groups every command has two grants.
    if (group.name == "event" || group.name == "menu" || group.name == "tray") {
      group.two_grants = group.commands;
    }
  }
  // The window commands granted once; every other window command gets two grants.
  const std::vector<std::string> window_once = {
      "close",    "create",           "hide", "set_always_on_top", "set_focus", "set_position",
      "set_size", "set_skip_taskbar", "show"};
  // The window group is the last in the list.
  for (const std::string &c : g.back().commands) {
    if (std::find(window_once.begin(), window_once.end(), c) == window_once.end()) {
      g.back().two_grants.push_back(c);
    }
  }
  return g;
}

TEST(AccessTable, HoldsExactlyTheExpectedKeysInByteOrder) {
  std::vector<std::pair<std::string, std::size_t>> expected;
  for (const Group &group : expected_groups()) {
    for (const std::string &c : group.commands) {
      // A key is "plugin:", the group, "|" and the command; its expected grant count is 2 or 1.
      bool two =
          std::find(group.two_grants.begin(), group.two_grants.end(), c) != group.two_grants.end();
      expected.emplace_back("plugin:" + group.name + "|" + c, two ? 2 : 1);
    }
  }
  std::vector<std::pair<std::string, std::size_t>> actual;
  std::size_t grants = 0, one = 0, two = 0;
  for (const auto &[key, list] : authority().allowed) {
    actual.emplace_back(key, list.size());
    grants += list.size();
    one += list.size() == 1;
    two += list.size() == 2;
  }
  // The expected list is in key order too, so this also checks the walk order.
  EXPECT_EQ(actual, expected);
  // Group sizes 8+4+5+22+16+2+8+1+12+5+37 = 120 keys.
  EXPECT_EQ(actual.size(), 120u);
  // Two grants: event 4 + menu 22 + tray 12 + webview 4 + window 37-9 = 70, leaving 50 single;
  // grants are 50 + 2*70 = 190.
  EXPECT_EQ(one, 50u);
  EXPECT_EQ(two, 70u);
  EXPECT_EQ(grants, 190u);

  auto pos = [&](const std::string &key) {
    return std::distance(authority().allowed.begin(), authority().allowed.find(key));
  };
  // Byte order: "_" comes before "s", so the shorter name sorts first.
  EXPECT_LT(pos("plugin:menu|set_as_window_menu"),
            pos("plugin:menu|set_as_windows_menu_for_nsapp"));
  // "webview" sorts before "window" because "e" comes before "i", so the two groups meet here.
  EXPECT_EQ(pos("plugin:webview|webview_size") + 1, pos("plugin:window|activity_name"));
  // "set_size" comes right before "set_skip_taskbar" since "i" comes before "k".
  EXPECT_EQ(pos("plugin:window|set_size") + 1, pos("plugin:window|set_skip_taskbar"));
}

TEST(AccessTable, EveryGrantIsLocalForTheTwoWindowsWithoutScope) {
  for (const auto &[key, list] : authority().allowed) {
    for (const CapabilityGrant &g : list) {
      EXPECT_TRUE(g.page_context.local) << key;
      EXPECT_FALSE(g.page_context.remote_url.has_value()) << key;
      // Window patterns are in byte order: "approval-toast" before "main".
      ASSERT_EQ(g.window_patterns.size(), 2u) << key;
      EXPECT_EQ(g.window_patterns[0].text(), "approval-toast");
      EXPECT_EQ(g.window_patterns[1].text(), "main");
      EXPECT_TRUE(g.webview_patterns.empty()) << key;
      EXPECT_FALSE(g.scope_key.has_value()) << key;
    }
  }
  EXPECT_TRUE(authority().denied.empty());
  EXPECT_TRUE(authority().command_scopes.empty());
  EXPECT_FALSE(authority().app_command_check);
  // The built authority has no denied keys, no command scopes and no check of application
  // commands.
  EXPECT_EQ(authority().manifests.size(), 12u);

  ASSERT_EQ(authority().global_scopes.size(), 1u);
  // Only the opener has a global scope, and each allow entry is an object holding only a url
  // pattern.
  const AccessScope &opener = authority().global_scopes.at("opener");
  std::vector<std::string> urls;
  for (const json::Value &v : opener.allow) {
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.as_object().size(), 1u);
    urls.push_back(v.find("url")->as_string());
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(AccessCheck, AdmitsTableKeysFromBothWindowsOnLocalPages) {
  for (const char *key : {"plugin:window|set_size", "plugin:tray|set_tooltip",
                          "plugin:window|set_position", "plugin:event|listen"}) {
    for (const char *window : {"main", "approval-toast"}) {
      // The four-argument check takes the window label and whether the page is local.
      AccessDecision d = check(authority(), key, window, true);
      EXPECT_EQ(d.outcome, AccessOutcome::Framework) << key << " " << window;
      EXPECT_TRUE(d.refusal.empty());
      ASSERT_FALSE(d.grants.empty());
    }
  }
  // Two grants or one: admitted alike, each grant the same record.
  EXPECT_EQ(check(authority(), "plugin:tray|set_tooltip", "main", true).grants.size(), 2u);
  EXPECT_EQ(check(authority(), "plugin:window|set_position", "main", true).grants.size(), 1u);
}

TEST(AccessCheck, RefusesWithTheNameAsCalled) {
  struct Case {
    std::string key;
    std::string window;
    bool local;
  };
  const std::vector<Case> cases = {
      // Permissions that exist but are not granted.
      {"plugin:window|set_title", "main", true},
      {"plugin:window|set_title", "approval-toast", true},
      {"plugin:window|start_dragging", "main", true},
      {"plugin:webview|create_webview", "main", true},
      {"plugin:opener|open_path", "approval-toast", true},
      // Other window labels, including near misses.
      {"plugin:window|set_size", "settings", true},
      {"plugin:window|set_size", "Main", true},
      {"plugin:window|set_size", "main ", true},
      {"plugin:window|set_size", "", true},
      // Remote pages, for table keys and for application commands.
      {"plugin:window|set_size", "main", false},
      {"plugin:event|listen", "approval-toast", false},
      {"list_pending", "main", false},
      {"list_pending", "approval-toast", false},
      // Exact look-ups only.
      {"plugin:window|Set_size", "main", true},
      {"plugin:window|set-size", "main", true},
      {"plugin:window|set_size ", "main", true},
      {"plugin:Window|set_size", "main", true},
      {"plugin:core:window|set_size", "main", true},
      {"plugin:window|", "main", true},
      {"plugin:", "main", true},
  };
  for (const Case &c : cases) {
    AccessDecision d = check(authority(), c.key, c.window, c.local);
    EXPECT_EQ(d.outcome, AccessOutcome::Refused) << c.key << " / " << c.window;
    // The refusal text quotes the key exactly as called.
    EXPECT_EQ(d.refusal, "Command " + c.key + " not allowed by ACL");
    EXPECT_TRUE(d.grants.empty());
  }
}

TEST(AccessCheck, ApplicationCommandsFromLocalPagesGoToTheDispatcher) {
  // No look-up: unknown names too are the dispatcher's to reject.
  for (const char *name : {"list_pending", "approval_toast_show", "no_such_command", "PLUGIN:x"}) {
    // Even an unknown window label is passed on, since no grant is consulted.
    for (const char *window : {"main", "approval-toast", "elsewhere"}) {
      AccessDecision d = check(authority(), name, window, true);
      EXPECT_EQ(d.outcome, AccessOutcome::Dispatcher) << name;
      EXPECT_TRUE(d.grants.empty());
      EXPECT_TRUE(d.refusal.empty());
    }
  }
}

TEST(AccessCheck, LookupUsesWebviewLabelAndDeniedTable) {
  // A grant matches on its window or webview patterns.
  AccessAuthority a;
  CapabilityGrant g;
  // A grant with no window patterns and one webview pattern; "pane-1" matches it, "other" matches
  // neither list.
  g.webview_patterns.push_back(GlobPattern::compile("pane-*").value());
  a.allowed["plugin:x|y"].push_back(g);
  CallSite by_webview{.window_label = "other", .webview_label = "pane-1", .local_page = true};
  EXPECT_EQ(check(a, "plugin:x|y", by_webview).outcome, AccessOutcome::Framework);
  CallSite neither{.window_label = "other", .webview_label = "other", .local_page = true};
  EXPECT_EQ(check(a, "plugin:x|y", neither).outcome, AccessOutcome::Refused);
  // A denied key has no access whatever its grants.
  a.denied["plugin:x|y"];
  EXPECT_EQ(check(a, "plugin:x|y", by_webview).outcome, AccessOutcome::Refused);

  // Remote grants match the page URL; with the check on, application commands are looked up.
  AccessAuthority r;
  // With this flag set, application commands are looked up in the allowed table instead of going
  // straight to the dispatcher.
  r.app_command_check = true;
  CapabilityGrant remote;
  remote.page_context.local = false;
  remote.page_context.remote_url = GlobPattern::compile("https://app.example/*").value();
  remote.window_patterns.push_back(GlobPattern::compile("main").value());
  r.allowed["list_pending"].push_back(remote);
  CallSite site{.window_label = "main",
                .webview_label = "main",
                .local_page = false,
                .page_url = "https://app.example/inbox"};
  // A remote page whose URL matches the grant's pattern is admitted and then sent to the
  // dispatcher.
  EXPECT_EQ(check(r, "list_pending", site).outcome, AccessOutcome::Dispatcher);
  site.page_url = "https://other.example/";
  EXPECT_EQ(check(r, "list_pending", site).outcome, AccessOutcome::Refused);
  site.local_page = true;
  // The grant is remote-only, so the same call from a local page finds no matching grant.
  EXPECT_EQ(check(r, "list_pending", site).outcome, AccessOutcome::Refused);
}

TEST(OpenerScope, AllowsOnlyTheFourUrlKinds) {
  for (const char *url : {"https://example.org/a?b", "http://127.0.0.1:9/x", "mailto:a@b.c",
                          "tel:+15551234", "https://"}) {
    EXPECT_TRUE(opener_allows_url(authority(), url)) << url;
  }
  for (const char *url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/", "HTTPS://example.org/",
        " https://example.org/", "", "data:text/html,x"}) {
    EXPECT_FALSE(opener_allows_url(authority(), url)) << url;
  }
  AccessAuthority empty;
  // With no opener scope in the authority, no URL is allowed.
  EXPECT_FALSE(opener_allows_url(empty, "https://example.org/"));
}

} // namespace
} // namespace vt::config
