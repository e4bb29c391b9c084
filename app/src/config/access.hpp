#pragma once
// The access authority that decides which framework commands the front end may call, from which
// window and page.
//
// Command keys have the form "plugin:<group>|<command>". The shell calls `check` for every
// front-end call before anything runs.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob.hpp"
#include "config/manifests.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::config {

// ---- Capability grants and the authority ----------------------------------------------

// Which pages a grant is for: the application's own (local) pages, or remote pages whose
// URL matches `remote_url`.
struct PageContext {
  bool local = true;
  std::optional<GlobPattern> remote_url; // set only when !local

  static PageContext local_pages() { return PageContext{}; }
};

// One grant of a command key.
struct CapabilityGrant {
  PageContext page_context;
  std::vector<GlobPattern> window_patterns;  // matched against the calling window's label
  std::vector<GlobPattern> webview_patterns; // matched against the calling webview's label
  std::optional<std::uint64_t> scope_key;    // into AccessAuthority::command_scopes
};

// Allow and deny values of a command or a component, in stored order.
struct AccessScope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

// Where a call comes from, as the engine reports it (never what the page claims).
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = false;
  std::string_view page_url; // read only for remote grants
};

struct AccessAuthority {
  ManifestTable manifests;
  TextMap<std::vector<CapabilityGrant>> allowed; // command key -> non-empty grant list
  TextMap<std::vector<CapabilityGrant>> denied;
  std::map<std::uint64_t, AccessScope> command_scopes;
  TextMap<AccessScope> global_scopes; // by manifest key
  bool app_command_check = false;     // look up the application's own commands too

  // The grants admitting `command_key` for this call site, or nothing when there is no
  // access (a denied key, an unknown key, or no grant matching the page and the labels).
  // Keys are matched whole, byte for byte.
  std::optional<std::vector<const CapabilityGrant*>> lookup(std::string_view command_key,
                                                            const CallSite& site) const;
};

// The capability this application grants (resolved against `manifests`) joined with the
// manifests into the authority. Fails only when a permission reference does not resolve.
Result<AccessAuthority> build_access_authority(ManifestTable manifests);

// ---- The check the shell makes for every front-end call --------------------------------

enum class AccessOutcome {
  Framework,  // a "plugin:" command admitted: the shell's framework commands serve it
  Dispatcher, // one of the application's own commands: hand it to the command dispatcher
  Refused,    // reject the call with `refusal`; nothing runs
};

struct AccessDecision {
  AccessOutcome outcome = AccessOutcome::Refused;
  // The matching grants (Framework, or Dispatcher after a look-up); empty otherwise.
  // They point into the authority, which outlives every call.
  std::vector<const CapabilityGrant*> grants;
  // "Command {} not allowed by ACL" with the name exactly as called, when Refused.
  std::string refusal;
};

// The rules: a name beginning with "plugin:" needs access (a look-up by exact key for the
// window and page). Any other name is an application command: from a local page with
// `app_command_check` off it goes to the dispatcher without a look-up; otherwise it needs
// access too, and since every key of the table is a "plugin:" key, it is refused.
AccessDecision check(const AccessAuthority& authority, std::string_view command_key,
                     const CallSite& site);

// The same for a call whose webview carries its window's label (one webview per window).
AccessDecision check(const AccessAuthority& authority, std::string_view command_key,
                     std::string_view window_label, bool local_page);

// The refusal text for a command name.
std::string not_allowed_text(std::string_view command_key);

// Whether the URL-opener component's global scope ("opener") lets it open `url`: no "url"
// glob of the deny list matches and some "url" glob of the allow list ("mailto:*", "tel:*",
// "http://*", "https://*") matches the whole URL.
bool opener_allows_url(const AccessAuthority& authority, std::string_view url);

} // namespace vt::config
