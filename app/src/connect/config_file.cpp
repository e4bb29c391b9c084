#include "connect/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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

// The whole file, or an errno value.
Result<std::string, int> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return err(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int code = errno;
      ::close(fd);
      return err(code);
    }
    if (n == 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Writes the text to `tmp` (created or truncated), with `mode` when given, and flushes it to
// disk. A failure after the file was opened removes it again. Returns an errno value.
Result<void, int> write_flushed(const std::string& tmp, std::string_view text,
                                std::optional<mode_t> mode) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return err(errno);
  auto fail = [&](int code) -> Result<void, int> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(code);
  };
  if (mode && ::fchmod(fd, *mode) != 0)
    return fail(errno);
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
void flush_directory(const std::filesystem::path& dir) {
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  (void)::fsync(fd);
  ::close(fd);
}

} // namespace

Result<std::optional<ConfigFile>, ConnectRecipeError> read_config_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::optional<ConfigFile>{};
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return err(ConnectRecipeError::Io{path, "not a regular file"});
  auto text = read_file(path);
  if (!text)
    return err(io_error(path, text.error()));
  if (!text::is_valid_utf8(*text))
    return err(ConnectRecipeError::Io{path, "file is not valid UTF-8 text"});
  return std::optional<ConfigFile>{ConfigFile{std::move(text).value(), st.st_mode & 0777}};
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

Result<void, ConnectRecipeError> create_parent_folders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty())
    return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec)
    return err(ConnectRecipeError::Io{path, ec.message()});
  return {};
}

Result<void, ConnectRecipeError> replace_config_file(const std::string& path, std::string_view text,
                                                     std::optional<mode_t> mode) {
  const std::string tmp = temporary_config_path(path);
  if (auto written = write_flushed(tmp, text, mode); !written)
    return err(io_error(tmp, written.error()));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return err(io_error(path, errno));
  flush_directory(std::filesystem::path(path).parent_path());
  return {};
}

} // namespace vt::app
