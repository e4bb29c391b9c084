#pragma once
// Reading and replacing one client configuration file on disk. A file is replaced only
// through a temporary sibling that is flushed to disk and renamed over it, so it is never seen
// half written, and its name is never opened for writing.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "connect/connect.hpp"
#include "util/result.hpp"

namespace vt::app {

// Links followed from a configuration path before giving up, as many as the kernel follows.
inline constexpr int kMaxConfigLinkHops = 40;

// Where a configuration path leads. `path` is the text the recipe gave, named in the errors;
// `target` is the name at the end of its chain of symbolic links (the path itself when it is
// no link), the one that is read and replaced, so that a link stays a link.
struct ConfigTarget {
  std::string path;
  std::string target;
};

// Follows the chain of links at `path` (a relative link relative to the folder holding it);
// a link to nothing leads to the name it points at. Every link on the way, of a folder too,
// counts against kMaxConfigLinkHops, and one in a sticky folder that anyone may write to is
// followed only when it belongs to this user or to the folder's owner. Too many links or a
// refused one: ConnectRecipeError::Io naming the path.
Result<ConfigTarget, ConnectRecipeError> resolve_config_target(const std::string& path);

struct FileOwnership {
  mode_t mode = 0; // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
};

struct ConfigFile {
  std::string text;        // valid UTF-8
  FileOwnership ownership; // kept when the file is replaced
};

// The target's text, mode and owner, or none when nothing is there. A pipe, device or socket
// is refused (reading it may never end, and the rename would put a plain file in its place),
// judged by what was opened, without waiting, so that one swapped in cannot block the call; a
// link that took the target's place is not followed. A directory is left to the read, which
// names it.
Result<std::optional<ConfigFile>, ConnectRecipeError> read_config_file(const ConfigTarget& file);

// The sibling the new text is written to before the rename: the file name's extension
// replaced by "json.vt-tmp" (settings.json, config.yaml -> settings.json.vt-tmp,
// config.json.vt-tmp; settings, .mcp -> settings.json.vt-tmp, .mcp.json.vt-tmp).
std::string temporary_config_path(std::string_view path);

// Creates the folders above the target that are missing, each private to the user (0700).
Result<void, ConnectRecipeError> create_parent_folders(const ConfigTarget& file);

// Writes `text` to a new temporary sibling of the target (anything already at that name is
// removed first, never written through), gives it the mode and owner of the file it replaces
// or, for a new file, 0600, flushes it to disk and renames it over the target. An owner the
// process may not give the file back to is an error naming the temporary file, which is
// removed again; the target is left as it was.
Result<void, ConnectRecipeError> replace_config_file(const ConfigTarget& file,
                                                     std::string_view text,
                                                     const std::optional<FileOwnership>& existing);

} // namespace vt::app
