#include "connect/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "text/text.hpp"

namespace vt::app {

namespace {

constexpr std::string_view kTemporaryExtension = "json.vt-tmp";

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

ConnectRecipeError io_error(std::string_view path, int code) {
  return ConnectRecipeError::Io{std::string(path), os_error_text(code)};
}

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Everything left to read from `fd`, or an errno value.
Result<std::string, int> read_all(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return err(errno);
    }
    if (n == 0)
      return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The text of the symbolic link at `path`, or an errno value.
Result<std::string, int> read_link(const std::string& path) {
  std::string out(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), out.data(), out.size());
    if (n < 0)
      return err(errno);
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(out.size() * 2); // possibly cut short: read it again with more room
  }
}

// The folder part of `path` with its final separator ("" for a bare name).
std::string_view folder_of(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !is_separator(path[end - 1]))
    --end;
  return path.substr(0, end);
}

bool is_absolute(std::string_view path) { return !path.empty() && is_separator(path.front()); }

// The components of `path` still to walk, the first one last.
std::vector<std::string> steps_of(std::string_view path) {
  std::vector<std::string> out;
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1]))
      --start;
    if (start < end)
      out.emplace_back(path.substr(start, end - start));
    end = start > 0 ? start - 1 : 0;
  }
  return out;
}

// `folder` ("", "/" or a text ending in a separator, with no link in it) one level up.
void go_up(std::string& folder) {
  if (folder == "/")
    return;
  const std::string_view inner = std::string_view(folder).substr(0, folder.size() - 1);
  const std::string_view last = inner.substr(folder_of(inner).size());
  if (folder.empty() || last == "..")
    folder += "../";
  else
    folder.resize(folder.size() - last.size() - 1);
}

// The kernel's rule for links in shared folders, applied here because the links are followed
// here: in a sticky folder anyone may write to, only a link of the follower's own or of the
// folder's owner is followed, so nobody can plant one that leads the write elsewhere.
// Returns 0 or an errno value.
int may_follow(const std::string& folder, const struct stat& link) {
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
    return errno;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((st.st_mode & kShared) != kShared || link.st_uid == ::geteuid() || link.st_uid == st.st_uid)
    return 0;
  return EACCES;
}

// What may be opened and read: anything else is refused as not a regular file. A directory is
// left to the read, which names it.
bool is_readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `tmp` afresh (a leftover file or link of that name is removed, never written
// through), writes the text with the ownership given, flushes it to disk. A failure after the
// file was made removes it again. Returns an errno value.
Result<void, int> write_flushed(const std::string& tmp, std::string_view text,
                                const std::optional<FileOwnership>& existing) {
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return err(errno);
  // Refuses a name that appears again meanwhile instead of following or sharing it.
  const int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0)
    return err(errno);
  auto fail = [&](int code) -> Result<void, int> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(code);
  };
  if (existing) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      return fail(errno);
    // Only root may give a file away: anyone else gets an error here (and the file is left as
    // it was) rather than a file, perhaps holding tokens, that quietly changed hands.
    if ((st.st_uid != existing->uid || st.st_gid != existing->gid) &&
        ::fchown(fd, existing->uid, existing->gid) != 0)
      return fail(errno);
    if (::fchmod(fd, existing->mode) != 0)
      return fail(errno);
  }
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0)
    return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return err(code);
  }
  return {};
}

// Makes a finished rename durable; the file is already in place, so a failure changes nothing.
void flush_directory(const std::string& dir) {
  const std::string name = dir.empty() ? std::string(".") : dir;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  (void)::fsync(fd);
  ::close(fd);
}

} // namespace

Result<ConfigTarget, ConnectRecipeError> resolve_config_target(const std::string& path) {
  // `target` is the text the chain of links at the end of the path leads to, left for the
  // kernel to resolve; `folder` is where the walk has got to, with no link left in it, so that
  // every link on the way, in a folder or at the end, can be judged where it lies.
  std::string target = path;
  std::string folder = is_absolute(path) ? "/" : "";
  std::vector<std::string> steps = steps_of(folder_of(path));
  int links = 0;
  auto follow = [&](const std::string& at, const struct stat& st) -> Result<std::string, int> {
    if (links == kMaxConfigLinkHops)
      return err(ELOOP);
    if (const int refused = may_follow(folder, st); refused != 0)
      return err(refused);
    ++links;
    auto link = read_link(at);
    if (link && is_absolute(*link))
      folder.assign(1, '/');
    return link;
  };
  for (;;) {
    while (!steps.empty()) {
      const std::string step = std::move(steps.back());
      steps.pop_back();
      if (step == ".")
        continue;
      if (step == "..") {
        go_up(folder);
        continue;
      }
      const std::string at = folder + step;
      struct stat st {};
      // Whatever keeps the name from being looked at is left to the read and the write.
      if (::lstat(at.c_str(), &st) != 0)
        return ConfigTarget{path, std::move(target)};
      if (!S_ISLNK(st.st_mode)) { // a name that is no folder fails the next look
        folder = at + '/';
        continue;
      }
      auto link = follow(at, st);
      if (!link)
        return err(io_error(path, link.error()));
      std::vector<std::string> more = steps_of(*link);
      steps.insert(steps.end(), more.begin(), more.end());
    }
    // A last name that is empty, "." or ".." leads to a folder here, which is no link.
    const std::string at = folder + target.substr(folder_of(target).size());
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return ConfigTarget{path, std::move(target)};
    auto link = follow(at, st);
    if (!link)
      return err(io_error(path, link.error()));
    // Joined as text, so the kernel resolves the rest (a "..", a linked folder) as it would.
    target = is_absolute(*link) ? *link : std::string(folder_of(target)) + *link;
    steps = steps_of(folder_of(*link));
  }
}

Result<std::optional<ConfigFile>, ConnectRecipeError> read_config_file(const ConfigTarget& file) {
  // Neither waits for a writer of a pipe nor follows a link that took the file's place; what
  // was opened is judged by its descriptor, since the name may meanwhile lead elsewhere.
  const int fd = ::open(file.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    struct stat st {};
    if (::stat(file.target.c_str(), &st) != 0)
      return std::optional<ConfigFile>{};
    if (!is_readable_kind(st.st_mode)) // a socket cannot be opened at all
      return err(ConnectRecipeError::Io{file.path, "not a regular file"});
    return err(io_error(file.path, code));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return err(io_error(file.path, code));
  }
  if (!is_readable_kind(st.st_mode)) {
    ::close(fd);
    return err(ConnectRecipeError::Io{file.path, "not a regular file"});
  }
  auto text = read_all(fd);
  ::close(fd);
  if (!text)
    return err(io_error(file.path, text.error()));
  if (!text::is_valid_utf8(*text))
    return err(ConnectRecipeError::Io{file.path, "file is not valid UTF-8 text"});
  return std::optional<ConfigFile>{
      ConfigFile{std::move(text).value(), FileOwnership{st.st_mode & 0777, st.st_uid, st.st_gid}}};
}

std::string temporary_config_path(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1]))
    --start;
  const std::string_view component = path.substr(start);
  const std::size_t dot = component.rfind('.');
  std::string out(path);
  if (dot == std::string_view::npos || dot == 0) {
    out += '.';
  } else {
    out.resize(start + dot + 1);
  }
  out += kTemporaryExtension;
  return out;
}

Result<void, ConnectRecipeError> create_parent_folders(const ConfigTarget& file) {
  std::string_view parent = folder_of(file.target);
  while (!parent.empty() && is_separator(parent.back()))
    parent.remove_suffix(1);
  if (parent.empty())
    return {};
  // Each missing folder, from the top down, is made private at once rather than changed later.
  for (std::size_t i = 1; i <= parent.size(); ++i) {
    if (i < parent.size() && !is_separator(parent[i]))
      continue;
    const std::string folder(parent.substr(0, i));
    if (is_directory(folder))
      continue;
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
      return err(io_error(file.path, errno));
  }
  if (!is_directory(std::string(parent)))
    return err(io_error(file.path, ENOTDIR));
  return {};
}

Result<void, ConnectRecipeError> replace_config_file(const ConfigTarget& file,
                                                     std::string_view text,
                                                     const std::optional<FileOwnership>& existing) {
  const std::string tmp = temporary_config_path(file.target);
  if (auto written = write_flushed(tmp, text, existing); !written)
    return err(io_error(tmp, written.error()));
  if (::rename(tmp.c_str(), file.target.c_str()) != 0)
    return err(io_error(file.path, errno));
  flush_directory(std::string(folder_of(file.target)));
  return {};
}

} // namespace vt::app
