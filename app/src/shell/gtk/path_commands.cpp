// The "path" framework commands, over the lexical helpers of paths.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/paths.hpp"

namespace vt::shell::gtk::fw {

// Registers each handler under "plugin:path|" plus its name; each one returns without answering
// when an argument cannot be read, and otherwise answers through resolve or answer_text.
void add_path_commands(Table& t) {
  const std::string p = "plugin:path|";
  t[p + "normalize"] = [](GtkApp&, Invoke& call) {
    if (auto path = arg<std::string>(call, "path"))
      resolve(call, json::Value(paths::normalize(*path)));
  };
  t[p + "join"] = [](GtkApp&, Invoke& call) {
    if (auto parts = arg<std::vector<std::string>>(call, "paths"))
      resolve(call, json::Value(paths::join(*parts)));
  };
  t[p + "resolve"] = [](GtkApp&, Invoke& call) {
    auto parts = arg<std::vector<std::string>>(call, "paths");
    if (!parts)
      return;
    std::error_code ec;
    // If the working directory cannot be read, "/" is used instead, so resolve with {"a"} then
    // gives "/a".
    std::string cwd = std::filesystem::current_path(ec).string();
    resolve(call, json::Value(paths::resolve(ec ? "/" : cwd, *parts)));
  };
  t[p + "dirname"] = [](GtkApp&, Invoke& call) {
    if (auto path = arg<std::string>(call, "path"))
      answer_text(call, paths::dirname(*path));
  };
  t[p + "extname"] = [](GtkApp&, Invoke& call) {
    if (auto path = arg<std::string>(call, "path"))
      answer_text(call, paths::extname(*path));
  };
  t[p + "basename"] = [](GtkApp&, Invoke& call) {
    auto path = arg<std::string>(call, "path");
    if (!path)
      return;
    // Two levels: the outer one is empty when the argument cannot be read, and the inner one is
    // empty when no suffix is given, which leaves the name unstripped.
    auto ext = arg<std::optional<std::string>>(call, "ext");
    if (!ext)
      return;
    std::optional<std::string_view> suffix;
    if (*ext)
      suffix = **ext;
    answer_text(call, paths::basename(*path, suffix));
  };
  t[p + "is_absolute"] = [](GtkApp&, Invoke& call) {
    if (auto path = arg<std::string>(call, "path"))
      resolve(call, json::Value(paths::is_absolute(*path)));
  };
  t[p + "resolve_directory"] = [](GtkApp& app, Invoke& call) {
    // Read as 32 bits and widened for resolve_directory, which rejects numbers outside
    // BaseDirectory.
    auto directory = arg<std::uint32_t>(call, "directory");
    if (!directory)
      return;
    auto path = arg<std::optional<std::string>>(call, "path");
    if (!path)
      return;
    std::optional<std::string_view> leaf;
    if (*path)
      leaf = **path;
    // The user directories are read afresh on each call, and the app identifier from the config
    // names the app-specific ones.
    answer_text(
        call, paths::resolve_directory(*directory, leaf,
                                       paths::current_user_dirs(app.context().config.identifier)));
  };
}

} // namespace vt::shell::gtk::fw
