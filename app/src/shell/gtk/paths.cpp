/*
 * Implements the path helpers with std::filesystem's lexical operations and GLib's user-directory
 * lookups. current_user_dirs gathers the platform directories into a UserDirs. resolve_directory
 * maps a BaseDirectory number onto one of them, builds the app-specific ones with under, and
 * appends a leaf through join. normalize, join and resolve build on one another. dirname, extname
 * and basename strip trailing separators first, and when the part asked for is absent they return
 * an error that quotes the input.
 */
#include "shell/gtk/paths.hpp"

#include <filesystem>

#include <glib.h>

namespace vt::shell::gtk::paths {

namespace fs = std::filesystem;

namespace {

std::string strip_trailing(std::string p) {
  // A lone "/" is kept: "/a//" becomes "/a" and "/" stays "/".
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return p;
}

std::string special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  // GLib gives null for an unset special directory; "" marks it as not available.
  return dir != nullptr ? dir : "";
}

std::string under(const std::string& base, std::string_view leaf) {
  // An empty base stays empty, so a missing parent reports "not available" instead of yielding a
  // relative path.
  if (base.empty())
    return "";
  return (fs::path(base) / fs::path(std::string(leaf))).string();
}

} // namespace

UserDirs current_user_dirs(std::string identifier) {
  UserDirs d;
  d.home = g_get_home_dir();
  d.config = g_get_user_config_dir();
  d.data = g_get_user_data_dir();
  d.cache = g_get_user_cache_dir();
  // Read from the environment alone; when it is unset the value is "".
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  d.runtime = runtime != nullptr ? runtime : "";
  d.temp = g_get_tmp_dir();
  std::error_code ec;
  // The executable's directory comes from the /proc/self/exe link; if the link cannot be read, the
  // resource directory is not available.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  d.executable_dir = ec ? "" : exe.parent_path().string();
  d.audio = special(G_USER_DIRECTORY_MUSIC);
  d.document = special(G_USER_DIRECTORY_DOCUMENTS);
  d.download = special(G_USER_DIRECTORY_DOWNLOAD);
  d.picture = special(G_USER_DIRECTORY_PICTURES);
  d.public_share = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  d.video = special(G_USER_DIRECTORY_VIDEOS);
  d.desktop = special(G_USER_DIRECTORY_DESKTOP);
  d.templates = special(G_USER_DIRECTORY_TEMPLATES);
  d.identifier = std::move(identifier);
  return d;
}

std::string normalize(std::string_view path) {
  std::string out = fs::path(std::string(path)).lexically_normal().string();
  // lexically_normal("") is "", hence the "."; "a/./b/../c" gives "a/c", "a/.." gives ".", and a
  // trailing separator survives, so "a/b/" stays "a/b/".
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  fs::path p;
  // operator/= replaces the path with an absolute part: {"a", "/b", "c"} gives "/b/c"; an empty
  // list gives ".".
  for (const auto& part : parts)
    p /= fs::path(part);
  return normalize(p.string());
}

std::string resolve(std::string_view cwd, const std::vector<std::string>& parts) {
  fs::path p(std::string{cwd});
  for (const auto& part : parts)
    p /= fs::path(part);
  // Example: cwd "/home/u" with {"x/"} normalizes to "/home/u/x/" and is returned as "/home/u/x".
  return strip_trailing(normalize(p.string()));
}

namespace {

// The path in backquotes, built by appending (GCC 12 misreads `"text" + std::string` at -O3).
std::string quoted(std::string_view path) {
  std::string out = "`";
  out += path;
  out += '`';
  return out;
}

} // namespace

Result<std::string> dirname(std::string_view path) {
  std::string p = strip_trailing(std::string(path));
  fs::path parent = fs::path(p).parent_path();
  // "/a/b/" gives "/a" and "/a" gives "/"; a bare "a" has an empty parent and, like "" and "/", is
  // an error.
  if (p.empty() || p == "/" || parent.empty())
    return err(quoted(path) + " has no parent directory");
  return parent.string();
}

Result<std::string> extname(std::string_view path) {
  fs::path name = fs::path(strip_trailing(std::string(path))).filename();
  std::string ext = name.extension().string();
  // The size test rejects both a missing extension and a lone dot: "file." and ".bashrc" are
  // errors, while "a.tar.gz" gives "gz".
  if (ext.size() <= 1)
    return err(quoted(path) + " has no extension");
  return ext.substr(1);
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string p = strip_trailing(std::string(path));
  std::string name = fs::path(p).filename().string();
  // Example: "/a/b.txt/" has the name "b.txt"; "/", "a/." and "a/.." are errors.
  if (name.empty() || name == "/" || name == "." || name == "..")
    return err(quoted(path) + " has no file name");
  // The suffix is removed only when it is strictly shorter than the name: "b.txt" less ".txt" is
  // "b", but a suffix of "b.txt" leaves "b.txt".
  if (ext && !ext->empty() && name.size() > ext->size() &&
      name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
    name.resize(name.size() - ext->size());
  return name;
}

// Only a leading "/" counts; "" and "~/x" are relative.
bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> resolve_directory(std::uint64_t directory, std::optional<std::string_view> path,
                                      const UserDirs& d) {
  std::string base;
  std::string_view name;
  switch (static_cast<BaseDirectory>(directory)) {
  case BaseDirectory::Audio:
    base = d.audio;
    name = "audio";
    break;
  case BaseDirectory::Cache:
    base = d.cache;
    name = "cache";
    break;
  case BaseDirectory::Config:
    base = d.config;
    name = "config";
    break;
  case BaseDirectory::Data:
    base = d.data;
    name = "data";
    break;
  case BaseDirectory::LocalData:
    // Local data has no directory of its own here: it is the data directory, just as app local
    // data below is app data.
    base = d.data;
    name = "local data";
    break;
  case BaseDirectory::Document:
    base = d.document;
    name = "document";
    break;
  case BaseDirectory::Download:
    base = d.download;
    name = "download";
    break;
  case BaseDirectory::Picture:
    base = d.picture;
    name = "picture";
    break;
  case BaseDirectory::Public:
    base = d.public_share;
    name = "public";
    break;
  case BaseDirectory::Video:
    base = d.video;
    name = "video";
    break;
  case BaseDirectory::Resource:
    base = d.executable_dir;
    name = "resource";
    break;
  case BaseDirectory::Temp:
    base = d.temp;
    name = "temp";
    break;
  case BaseDirectory::AppConfig:
    base = under(d.config, d.identifier);
    name = "app config";
    break;
  case BaseDirectory::AppData:
    base = under(d.data, d.identifier);
    name = "app data";
    break;
  case BaseDirectory::AppLocalData:
    base = under(d.data, d.identifier);
    name = "app local data";
    break;
  case BaseDirectory::AppCache:
    base = under(d.cache, d.identifier);
    name = "app cache";
    break;
  case BaseDirectory::AppLog:
    // Example: data "/home/u/.local/share" and identifier "org.example.app" give
    // "/home/u/.local/share/org.example.app/logs".
    base = under(under(d.data, d.identifier), "logs");
    name = "app log";
    break;
  case BaseDirectory::Desktop:
    base = d.desktop;
    name = "desktop";
    break;
  case BaseDirectory::Executable:
    base = under(d.home, ".local/bin");
    name = "executable";
    break;
  case BaseDirectory::Font:
    base = under(d.data, "fonts");
    name = "font";
    break;
  case BaseDirectory::Home:
    base = d.home;
    name = "home";
    break;
  case BaseDirectory::Runtime:
    base = d.runtime;
    name = "runtime";
    break;
  case BaseDirectory::Template:
    base = d.templates;
    name = "template";
    break;
  default:
    // Numbers outside the enumeration, such as 0, end here.
    return err("unknown base directory " + std::to_string(directory));
  }
  // A platform directory that was not found, or an app directory under one, fails here with its
  // name, for example "the download directory is not available".
  if (base.empty())
    return err("the " + std::string(name) + " directory is not available");
  // The base is returned as reported, without normalizing; any other path goes through join, so an
  // absolute path replaces the base and "x/../y" becomes "y" under it.
  if (!path || path->empty())
    return base;
  return join({base, std::string(*path)});
}

} // namespace vt::shell::gtk::paths
