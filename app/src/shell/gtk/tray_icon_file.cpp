/*
 * Encodes an image as PNG and stores it in a private folder under a base path, so that a tray
 * library can load it by icon name. write_tray_icon_file first turns the image into a pixbuf and
 * encodes it. It then prepares the folder with private_folder, writes the bytes to a temporary
 * name through write_all, and renames that name over the final path, removing the temporary file
 * on any failure. tray_icon_file runs this once per process under the user's runtime folder and
 * keeps the outcome in a function-local static.
 */
#include "shell/gtk/tray_icon_file.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_app.hpp"

namespace vt::shell::gtk {

namespace {

// Joins a description with the C library's text for an errno value, for example "cannot open
// /run/x" and ENOENT give "cannot open /run/x: " followed by that error's message.
std::string os_error(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

// The folder exists afterwards as a real folder of this user with mode 0700.
Status private_folder(const std::string& folder) {
  // EEXIST is accepted, so anything already at the path goes on to the checks below. The umask can
  // narrow the 0700 given here, which is why the mode is checked again afterwards.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return err(os_error("cannot make " + folder, errno));
  // Opened without following a link, so the checks and the chmod are on the same folder.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return err(os_error("cannot open " + folder, errno));
  struct stat st {};
  Status out;
  if (::fstat(fd, &st) != 0)
    out = err(os_error("cannot read " + folder, errno));
  else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    out = err(folder + " is not a folder of this user");
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    out = err(os_error("cannot make " + folder + " private", errno));
  ::close(fd);
  return out;
}

Status write_all(int fd, const gchar* data, gsize size) {
  // write may take fewer bytes than asked, so this loops until everything is written; an
  // interrupted call (EINTR) is retried with the same pointer and size.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    // A zero return while bytes remain leaves errno unset, so EIO is reported in that case.
    if (n <= 0)
      return err(os_error("cannot write the tray icon", n < 0 ? errno : EIO));
    data += n;
    size -= static_cast<gsize>(n);
  }
  return {};
}

} // namespace

Result<TrayIconFile> write_tray_icon_file(const Image& image, std::string_view base) {
  if (base.empty())
    return err(std::string("no folder for the tray icon"));
  GdkPixbuf* pixbuf = pixbuf_of(image);
  if (pixbuf == nullptr)
    return err(std::string("the tray icon's image is empty or does not match its size"));
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  // The pixbuf is released right after encoding, whether encoding worked or not.
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string text = error != nullptr ? error->message : "the tray icon cannot be encoded";
    if (error != nullptr)
      g_error_free(error);
    return err(std::move(text));
  }

  // With base "/run/user/1000", the folder is "/run/user/1000/vantrel-desktop" and the final file
  // is "vantrel-desktop-tray.png" inside it. The template is ".vantrel-desktop-tray.XXXXXX" in the
  // same folder, so the rename stays within one file system.
  TrayIconFile file{std::string(base) + "/" + kTrayIconFolder, kTrayIconName};
  Status written = private_folder(file.folder);
  std::string path = file.folder + "/" + file.name + ".png";
  std::string temp = file.folder + "/." + file.name + ".XXXXXX";
  if (written) {
    // mkstemp makes the file 0600, and only this user can enter the folder.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
      written = err(os_error("cannot write the tray icon", errno));
    } else {
      written = write_all(fd, png, png_size);
      // A close failure is reported only when the write succeeded, so the first error is the one
      // returned.
      if (::close(fd) != 0 && written)
        written = err(os_error("cannot write the tray icon", errno));
      if (written && ::rename(temp.c_str(), path.c_str()) != 0)
        written = err(os_error("cannot write the tray icon", errno));
      if (!written)
        ::unlink(temp.c_str());
    }
  }
  // Past the encoding step, the PNG buffer is freed on every path, including folder and write
  // failures.
  g_free(png);
  if (!written)
    return err(std::move(written).error());
  return file;
}

Result<TrayIconFile> tray_icon_file(const Image& image) {
  static std::once_flag once;
  static std::optional<Result<TrayIconFile>> result;
  // Concurrent first callers wait inside call_once until the write finishes, and only the first
  // caller's image is used. The optional is filled exactly once, so dereferencing it below always
  // finds a value.
  std::call_once(once,
                 [&] { result.emplace(write_tray_icon_file(image, g_get_user_runtime_dir())); });
  return *result;
}

} // namespace vt::shell::gtk
