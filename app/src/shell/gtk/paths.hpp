#pragma once
// The path helpers the front end calls ("plugin:path|..."): lexical operations on POSIX
// paths and the resolution of the well-known base directories. Nothing here touches the
// file system.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vt::shell::gtk::paths {

// The base directories the front end names by number, in the order of its enumeration.
enum class BaseDirectory : std::uint32_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// The user's directories as the platform reports them; an empty text is "not available".
struct UserDirs {
  std::string home, config, data, cache, runtime, temp, executable_dir;
  std::string audio, document, download, picture, public_share, video, desktop, templates;
  std::string identifier; // the application's reverse-domain identifier
};

// The directories of the running user, from GLib.
UserDirs current_user_dirs(std::string identifier);

// "." for an empty result; "." and ".." resolved; repeated separators folded.
std::string normalize(std::string_view path);
// Each part appended in turn (an absolute part starts over), then normalised.
std::string join(const std::vector<std::string>& parts);
// join() started from `cwd`, without a trailing separator.
std::string resolve(std::string_view cwd, const std::vector<std::string>& parts);
Result<std::string> dirname(std::string_view path);
// The extension without its dot.
Result<std::string> extname(std::string_view path);
// The last component, less `ext` when it ends with it.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
bool is_absolute(std::string_view path);
// The base directory `directory`, with `path` joined on when given.
Result<std::string> resolve_directory(std::uint64_t directory, std::optional<std::string_view> path,
                                      const UserDirs& dirs);

} // namespace vt::shell::gtk::paths
