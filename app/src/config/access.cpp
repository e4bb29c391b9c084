/*
 * Builds the access authority by resolving a fixed list of permission references against the
 * manifest table, then answers each front-end call from it. A Resolver walks the references. A
 * reference to a set recurses through its members. A reference to a permission entry copies one
 * grant, bound to local pages and the two window labels, under "plugin:<group>|<command>" into the
 * allowed or denied map. An entry without commands adds its scope values to its manifest's global
 * scope. check decides each call, using lookup, where a denied key refuses before any allowed
 * grant counts.
 */
#include <utility>

#include "config/access.hpp"

namespace vt::config {
namespace {

// Prepended to every stored key; check also uses it to tell framework commands from application
// commands.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

// What this application grants the windows "approval-toast" and "main" on local pages.
// Five core default sets are named again beside "core:default"; their commands therefore
// hold two grants each.
constexpr std::string_view kCapabilityPermissions[] = {
    "core:default",
    "core:event:default",
    "core:menu:default",
    "core:tray:default",
    "core:webview:default",
    "core:window:default",
    "core:window:allow-close",
    "core:window:allow-create",
    "core:window:allow-hide",
    "core:window:allow-set-always-on-top",
    "core:window:allow-set-focus",
    "core:window:allow-set-position",
    "core:window:allow-set-size",
    "core:window:allow-set-skip-taskbar",
    "core:window:allow-show",
    "core:webview:allow-create-webview-window",
    "notification:default",
    "opener:default",
};
// Compiled as globs; neither label holds a "*" or "?", so each matches only that exact label.
constexpr std::string_view kWindowLabels[] = {"approval-toast", "main"};

// The group part of a command key: "core:window" -> "window", "opener" -> "opener".
std::string_view group_name(std::string_view manifest_key) {
  // Only a leading "core:" is stripped, so the bare key "core" stays "core" and its commands
  // become "plugin:core|<command>".
  if (manifest_key.starts_with(kCorePrefix))
    manifest_key.remove_prefix(kCorePrefix.size());
  return manifest_key;
}

// For example ("core:window", "show") gives "plugin:window|show".
std::string command_key(std::string_view manifest_key, std::string_view command) {
  std::string key(kPluginPrefix);
  key += group_name(manifest_key);
  key += '|';
  key += command;
  return key;
}

// Copies one grant into every command key it reaches and accumulates the allowed, denied and
// global-scope maps until they are taken. It keeps a reference to the manifest table, so the table
// must outlive it.
class Resolver {
public:
  Resolver(const ManifestTable &manifests, CapabilityGrant grant)
      : manifests_(manifests), grant_(std::move(grant)) {}

  // A reference "<manifest key>:<identifier>"; the manifest key is the longest prefix
  // before a ":" that names a manifest.
  Status add_reference(std::string_view reference) {
    // Tries the last colon first, so the longest prefix naming a manifest wins.
    // "core:window:allow-show" looks up "core:window" before "core".
    std::size_t colon = reference.rfind(':');
    while (colon != std::string_view::npos) {
      auto it = manifests_.find(reference.substr(0, colon));
      if (it != manifests_.end())
        return add(it->first, it->second, reference.substr(colon + 1));
      // Stops at a leading colon so that colon - 1 cannot wrap around; a reference with no known
      // prefix falls through to the error.
      if (colon == 0)
        break;
      colon = reference.rfind(':', colon - 1);
    }
    return err("unknown permission \"" + std::string(reference) + "\"");
  }

  // build_access_authority calls each of these once, after every reference has been added.
  TextMap<std::vector<CapabilityGrant>> take_allowed() { return std::move(allowed_); }
  TextMap<std::vector<CapabilityGrant>> take_denied() { return std::move(denied_); }
  TextMap<AccessScope> take_global_scopes() { return std::move(global_scopes_); }

private:
  Status add(const std::string &manifest_key, const PermissionManifest &manifest,
             std::string_view identifier) {
    const PermissionGroup *set = nullptr;
    // The default set is checked before the named sets, so an identifier naming both resolves to
    // the default set.
    if (manifest.default_set && manifest.default_set->identifier == identifier) {
      set = &*manifest.default_set;
    } else if (auto it = manifest.sets.find(identifier); it != manifest.sets.end()) {
      set = &it->second;
    }
    if (set != nullptr) {
      // Counts nested set expansions; a chain deeper than eight sets fails the whole build instead
      // of recursing without end through sets that name each other.
      if (++depth_ > kMaxDepth)
        return err("permission sets nest too deeply");
      for (const std::string &member : set->members) {
        // A member without a manifest key belongs to the set's own manifest.
        Status s = member.find(':') != std::string::npos ? add_reference(member)
                                                         : add(manifest_key, manifest, member);
        if (!s)
          return s;
      }
      --depth_;
      return {};
    }
    const PermissionEntry *entry = manifest.find(identifier);
    if (entry == nullptr) {
      return err("unknown permission \"" + manifest_key + ":" + std::string(identifier) + "\"");
    }
    for (const std::string &command : entry->allowed_commands) {
      // Grants are not deduplicated. A command reached through two references, such as a core
      // default set named both alone and inside "core:default", holds the grant twice.
      allowed_[command_key(manifest_key, command)].push_back(grant_);
    }
    for (const std::string &command : entry->denied_commands) {
      denied_[command_key(manifest_key, command)].push_back(grant_);
    }
    // Only a permission without commands contributes scope values. They are appended in stored
    // order, so a repeated permission appends them again.
    if (entry->allowed_commands.empty() && entry->denied_commands.empty()) {
      // operator[] creates the manifest's scope entry even when the permission has neither list.
      AccessScope &scope = global_scopes_[manifest_key];
      if (entry->scope_allow) {
        scope.allow.insert(scope.allow.end(), entry->scope_allow->begin(),
                           entry->scope_allow->end());
      }
      if (entry->scope_deny) {
        scope.deny.insert(scope.deny.end(), entry->scope_deny->begin(), entry->scope_deny->end());
      }
    }
    return {};
  }

  static constexpr int kMaxDepth = 8;
  const ManifestTable &manifests_;
  CapabilityGrant grant_;
  int depth_ = 0;
  TextMap<std::vector<CapabilityGrant>> allowed_;
  TextMap<std::vector<CapabilityGrant>> denied_;
  TextMap<AccessScope> global_scopes_;
};

bool grant_matches(const CapabilityGrant &grant, const CallSite &site) {
  // The page kind must agree exactly: a local grant never admits a remote page, and a remote grant
  // never admits a local one.
  if (grant.page_context.local != site.local_page)
    return false;
  if (!grant.page_context.local &&
      (!grant.page_context.remote_url || !grant.page_context.remote_url->matches(site.page_url))) {
    return false;
  }
  // Any one webview or window pattern is enough; a grant with no patterns admits nothing.
  for (const GlobPattern &p : grant.webview_patterns) {
    if (p.matches(site.webview_label))
      return true;
  }
  for (const GlobPattern &p : grant.window_patterns) {
    if (p.matches(site.window_label))
      return true;
  }
  return false;
}

} // namespace

Result<AccessAuthority> build_access_authority(ManifestTable manifests) {
  CapabilityGrant grant;
  // One grant is built once and copied into every key the resolver reaches.
  grant.page_context = PageContext::local_pages();
  for (std::string_view label : kWindowLabels) {
    auto pattern = GlobPattern::compile(label);
    if (!pattern)
      return err(pattern.error());
    grant.window_patterns.push_back(std::move(pattern.value()));
  }

  Resolver resolver(manifests, std::move(grant));
  for (std::string_view permission : kCapabilityPermissions) {
    if (Status s = resolver.add_reference(permission); !s)
      return err(s.error());
  }

  AccessAuthority authority;
  authority.allowed = resolver.take_allowed();
  authority.denied = resolver.take_denied();
  authority.global_scopes = resolver.take_global_scopes();
  // With this off, check hands application commands from local pages to the dispatcher without a
  // look-up.
  authority.app_command_check = false;
  // Moved only after resolution, because the resolver still refers to this table.
  authority.manifests = std::move(manifests);
  return authority;
}

std::optional<std::vector<const CapabilityGrant *>>
AccessAuthority::lookup(std::string_view command_key, const CallSite &site) const {
  // A denial wins whatever the call site, because denied grants are not matched against the site.
  if (denied.contains(command_key))
    return std::nullopt;
  auto it = allowed.find(command_key);
  if (it == allowed.end())
    return std::nullopt;
  std::vector<const CapabilityGrant *> grants;
  for (const CapabilityGrant &grant : it->second) {
    if (grant_matches(grant, site))
      grants.push_back(&grant);
  }
  // Returning nothing here means a present result always holds at least one grant.
  if (grants.empty())
    return std::nullopt;
  return grants;
}

std::string not_allowed_text(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

AccessDecision check(const AccessAuthority &authority, std::string_view command_key,
                     const CallSite &site) {
  AccessDecision decision;
  bool framework = command_key.starts_with(kPluginPrefix);
  // Only names outside the "plugin:" prefix, called from a local page, skip the table.
  if (!framework && site.local_page && !authority.app_command_check) {
    decision.outcome = AccessOutcome::Dispatcher;
    return decision;
  }
  auto grants = authority.lookup(command_key, site);
  if (!grants) {
    decision.outcome = AccessOutcome::Refused;
    decision.refusal = not_allowed_text(command_key);
    return decision;
  }
  decision.outcome = framework ? AccessOutcome::Framework : AccessOutcome::Dispatcher;
  decision.grants = std::move(*grants);
  return decision;
}

AccessDecision check(const AccessAuthority &authority, std::string_view command_key,
                     std::string_view window_label, bool local_page) {
  // The window label doubles as the webview label. page_url is left empty, so a remote grant could
  // match only through a pattern that matches empty text.
  return check(authority, command_key,
               CallSite{.window_label = window_label,
                        .webview_label = window_label,
                        .local_page = local_page,
                        .page_url = {}});
}

bool opener_allows_url(const AccessAuthority &authority, std::string_view url) {
  auto it = authority.global_scopes.find("opener");
  if (it == authority.global_scopes.end())
    return false;
  // Patterns are compiled on every call. An entry without a string "url" is skipped, and a pattern
  // that fails to compile counts as no match.
  auto any_match = [url](const std::vector<json::Value> &values) {
    for (const json::Value &v : values) {
      const json::Value *pattern = v.find("url");
      if (pattern == nullptr || !pattern->is_string())
        continue;
      auto glob = GlobPattern::compile(pattern->as_string());
      if (glob && glob->matches(url))
        return true;
    }
    return false;
  };
  // Deny is checked first and overrides allow; an empty allow list refuses every URL. For example
  // "tel:123" passes when allow holds "tel:*" and nothing in deny matches.
  return !any_match(it->second.deny) && any_match(it->second.allow);
}

} // namespace vt::config
