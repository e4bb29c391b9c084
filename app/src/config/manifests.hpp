#pragma once
// Permission manifests of the framework's command groups and its two components.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace vt::config {

// Ordered maps with byte-wise text keys (a prefix sorts first) and heterogeneous look-up.
template <class V> using TextMap = std::map<std::string, V, std::less<>>;

// A named set of permissions, granted as a whole. Members are identifiers of the same
// manifest, or "<manifest key>:<identifier>" references into another manifest.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members; // stored order
};

// One permission: the command it allows or denies, and optional scope values.
struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> description;
  std::optional<std::uint64_t> version;
};

// The permissions of one command group.
struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  TextMap<PermissionEntry> permissions; // by identifier
  TextMap<PermissionGroup> sets;        // further named sets besides the default set
  std::optional<json::Value> global_scope_schema;

  const PermissionEntry* find(std::string_view identifier) const;
};

// Manifest key ("core", "core:window", "opener", ...) to manifest.
using ManifestTable = TextMap<PermissionManifest>;

// The twelve manifests of the framework's groups and its two components.
ManifestTable build_manifests();

// The name of the "core:app" command that reports the framework's own version.
inline constexpr std::string_view kFrameworkVersionCommand = "toolkit_version";

} // namespace vt::config
