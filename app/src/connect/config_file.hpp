#pragma once
// Reading and replacing one client configuration file on disk. A file is replaced only
// through a temporary sibling that is flushed to disk and renamed over it, so it is never seen
// half written.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "connect/connect.hpp"
#include "util/result.hpp"

namespace vt::app {

struct ConfigFile {
  std::string text; // valid UTF-8
  mode_t mode = 0;  // permission bits, kept when the file is replaced
};

// The file's text and mode, or none when nothing is at `path`. A pipe, device or socket is
// refused unopened: reading it may never end, and the rename would put a plain file in its
// place. A directory is left to the read, which names it.
Result<std::optional<ConfigFile>, ConnectRecipeError> read_config_file(const std::string& path);

// The sibling the new text is written to before the rename: the file name's extension
// replaced by "json.vt-tmp" (settings.json, config.yaml -> settings.json.vt-tmp,
// config.json.vt-tmp; settings, .mcp -> settings.json.vt-tmp, .mcp.json.vt-tmp).
std::string temporary_config_path(std::string_view path);

// Creates the folders above `path` that are missing.
Result<void, ConnectRecipeError> create_parent_folders(const std::string& path);

// Writes `text` to the temporary sibling (with `mode` when given), flushes it to disk and
// renames it over `path`.
Result<void, ConnectRecipeError> replace_config_file(const std::string& path, std::string_view text,
                                                     std::optional<mode_t> mode);

} // namespace vt::app
