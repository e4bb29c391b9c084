// The permission manifests: counts, the identifier rule, key and identifier order.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/access.hpp"

namespace vt::config {
namespace {

// The manifest table is built once and shared by every test in the file.
const ManifestTable &table() {
  static const ManifestTable t = build_manifests();
  return t;
}

// Collects the keys in the table's iteration order, which the next test expects to be byte order.
std::vector<std::string> keys_of(const ManifestTable &t) {
  std::vector<std::string> keys;
  for (const auto &[k, m] : t)
    keys.push_back(k);
  return keys;
}

// Checks the key order and each manifest's counts. Because ':' sorts before every lowercase
// letter, "core" and all the "core:..." keys come before "notification".
TEST(Manifests, TwelveKeysInByteOrderWithTheirCounts) {
  EXPECT_EQ(keys_of(table()),
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "notification", "opener"}));
  // commands, entries, default-set members
  const std::vector<std::tuple<std::string, std::size_t, std::size_t, std::size_t>> counts = {
      {"core", 0, 0, 9},
      {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28},
      {"notification", 16, 32, 16},
      {"opener", 3, 7, 3},
  };
  // Running totals across the manifests, checked against fixed sums after the loop.
  std::size_t commands = 0, entries = 0, members = 0;
  for (const auto &[key, c, e, d] : counts) {
    const PermissionManifest &m = table().at(key);
    std::size_t allow = 0;
    // Counts commands through allowed_commands only, so deny entries add nothing and the sum
    // equals the number of allow entries that carry one command.
    for (const auto &[id, entry] : m.permissions)
      allow += entry.allowed_commands.size();
    EXPECT_EQ(allow, c) << key;
    EXPECT_EQ(m.permissions.size(), e) << key;
    // This is an ASSERT because the next line dereferences default_set.
    ASSERT_TRUE(m.default_set) << key;
    EXPECT_EQ(m.default_set->members.size(), d) << key;
    commands += allow;
    entries += m.permissions.size();
    members += m.default_set->members.size();
  }
  // The totals cross-check the table. 365 entries = 2 * 182 + 1, and the extra one is opener's
  // allow-default-urls, which has no command and no deny twin.
  EXPECT_EQ(commands, 182u);
  EXPECT_EQ(entries, 365u);
  EXPECT_EQ(members, 120u);
}

// Every manifest must have a default set named "default" with an empty description, no other sets
// and no global scope schema.
TEST(Manifests, EntriesFollowTheIdentifierRule) {
  for (const auto &[key, m] : table()) {
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.sets.empty()) << key;
    EXPECT_FALSE(m.global_scope_schema) << key;
    // Records whether a deny entry has already appeared. In byte order "allow-" sorts before
    // "deny-", so no allow entry may come after any deny entry.
    bool seen_deny = false;
    for (const auto &[id, e] : m.permissions) {
      EXPECT_EQ(id, e.identifier);
      // None of these optional fields may be set on any entry, including allow-default-urls.
      EXPECT_FALSE(e.scope_deny || e.platforms || e.description || e.version) << id;
      // allow-default-urls is the only exception to the rule: it carries a URL scope and no
      // command (see EdgeCases).
      if (id == "allow-default-urls")
        continue;
      // Each other entry names exactly one command, in either its allowed list or its denied list.
      EXPECT_EQ(e.allowed_commands.size() + e.denied_commands.size(), 1u) << key << " " << id;
      EXPECT_FALSE(e.scope_allow) << id;
      bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      EXPECT_FALSE(allow && seen_deny) << "allow after deny: " << id;
      seen_deny = seen_deny || !allow;
      const std::string &command = allow ? e.allowed_commands.at(0) : e.denied_commands.at(0);
      // The identifier is the command with underscores turned into hyphens. For example, set_size
      // gives allow-set-size and deny-set-size.
      std::string kebab = command;
      std::replace(kebab.begin(), kebab.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + kebab);
      // Its twin exists and names the same command.
      const PermissionEntry *twin = m.find((allow ? "deny-" : "allow-") + kebab);
      ASSERT_NE(twin, nullptr) << id;
      EXPECT_EQ(allow ? twin->denied_commands : twin->allowed_commands,
                std::vector<std::string>{command});
    }
    // Default-set members outside "core" are allow entries of the same manifest.
    if (key == "core")
      continue;
    for (const std::string &member : m.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
      EXPECT_NE(m.find(member), nullptr) << key << " " << member;
    }
  }
}

// Covers special manifests, the exact-match lookup, byte ordering of shared prefixes, and
// default-set order.
TEST(Manifests, EdgeCases) {
  const PermissionManifest &core = table().at("core");
  EXPECT_TRUE(core.permissions.empty());
  // find() only looks at entries, so the default set's name is not found as one.
  EXPECT_EQ(core.find("default"), nullptr);
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));

  const PermissionManifest &resources = table().at("core:resources");
  std::vector<std::string> ids;
  for (const auto &[id, e] : resources.permissions)
    ids.push_back(id);
  // core:resources has a single command, so it has just the two entries, in byte order.
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-close", "deny-close"}));
  EXPECT_EQ(resources.default_set->members, std::vector<std::string>{"allow-close"});

  const PermissionManifest &opener = table().at("opener");
  EXPECT_NE(opener.find("allow-open-path"), nullptr);
  EXPECT_EQ(opener.default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  // The opener's URL scope entry has no allow or deny command and no deny twin.
  const PermissionEntry *urls = opener.find("allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->allowed_commands.empty());
  EXPECT_TRUE(urls->denied_commands.empty());
  ASSERT_TRUE(urls->scope_allow);
  ASSERT_EQ(urls->scope_allow->size(), 4u);
  // at(2) is the third scope object, and find("url") reads its "url" field.
  EXPECT_EQ(urls->scope_allow->at(2).find("url")->as_string(), "http://*");
  EXPECT_EQ(opener.find("deny-default-urls"), nullptr);

  const PermissionManifest &window = table().at("core:window");
  const PermissionEntry *set_size = window.find("allow-set-size");
  ASSERT_NE(set_size, nullptr);
  EXPECT_EQ(set_size->allowed_commands, std::vector<std::string>{"set_size"});
  EXPECT_TRUE(set_size->denied_commands.empty());
  // find() matches exactly: neither the underscore spelling nor a trailing space is accepted.
  EXPECT_EQ(window.find("allow-set_size"), nullptr);
  EXPECT_EQ(window.find("allow-set-size "), nullptr);

  // before(a, b) is true only when both keys exist and b comes directly after a in iteration
  // order.
  auto before = [&window](const char *a, const char *b) {
    auto ia = window.permissions.find(a), ib = window.permissions.find(b);
    return ia != window.permissions.end() && ib != window.permissions.end() &&
           std::distance(ia, ib) == 1;
  };
  // A key that is a prefix of another sorts right before it, as "allow-set-focus" does before
  // "allow-set-focusable".
  EXPECT_TRUE(before("allow-set-focus", "allow-set-focusable"));
  EXPECT_TRUE(before("allow-set-size", "allow-set-size-constraints"));
  const auto &menu = table().at("core:menu").permissions;
  // std::next is only valid here because "allow-remove" exists and is not the last key. Its
  // prefix-sharing neighbour "allow-remove-at" comes next.
  EXPECT_EQ(std::next(menu.find("allow-remove"))->first, "allow-remove-at");

  // Each of these three manifests has both a "new" allow entry and a "new" deny entry.
  for (const char *key : {"core:image", "core:menu", "core:tray"}) {
    const PermissionEntry *n = table().at(key).find("allow-new");
    ASSERT_NE(n, nullptr) << key;
    EXPECT_NE(table().at(key).find("deny-new"), nullptr) << key;
  }

  // Default-set members keep their declared order, not byte order. core:app's set starts with
  // allow-version, yet in the permissions that entry sorts after allow-toolkit-version.
  EXPECT_EQ(table().at("core:app").default_set->members.front(), "allow-version");
  EXPECT_EQ(table().at("core:app").default_set->members.at(2),
            "allow-" + std::string("toolkit-version"));
  const auto &app = table().at("core:app").permissions;
  // In byte order, "supports-..." < "toolkit-..." < "version", so these three entries are
  // adjacent. The middle one's single command is kFrameworkVersionCommand.
  auto version_entry = std::next(app.find("allow-supports-multiple-windows"));
  EXPECT_EQ(version_entry->first, "allow-toolkit-version");
  EXPECT_EQ(version_entry->second.allowed_commands,
            std::vector<std::string>{std::string(kFrameworkVersionCommand)});
  EXPECT_EQ(std::next(version_entry)->first, "allow-version");
  EXPECT_EQ(table().at("core:menu").default_set->members.front(), "allow-new");
  EXPECT_EQ(window.default_set->members.front(), "allow-get-all-windows");
  EXPECT_EQ(window.default_set->members.back(), "allow-internal-toggle-maximize");
}

} // namespace
} // namespace vt::config
