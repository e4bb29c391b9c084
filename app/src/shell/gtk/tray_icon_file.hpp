#pragma once
// The tray icon's image as a file, for a StatusNotifierItem library that takes icons by
// name from a folder: <base>/vantrel-desktop/vantrel-desktop-tray.png, the folder 0700 and
// the file 0600, both the user's own. Kept free of GTK headers.

#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::shell::gtk {

inline constexpr const char* kTrayIconFolder = "vantrel-desktop";
inline constexpr const char* kTrayIconName = "vantrel-desktop-tray";

struct TrayIconFile {
  std::string folder; // the icon theme path
  std::string name;   // the icon name inside it (the file name without ".png")
};

// Writes `image` as PNG under `base` (the user's runtime folder in the product). The folder
// is made 0700 when missing; an existing one must be a real folder of this user, and gets
// 0700. The file is written to a temporary name and renamed, so a reader never sees half of
// it. Answers what failed.
Result<TrayIconFile> write_tray_icon_file(const Image& image, std::string_view base);

// The same under the user's runtime folder (its cache folder where there is none), written
// once per process: later calls answer the first call's result.
Result<TrayIconFile> tray_icon_file(const Image& image);

} // namespace vt::shell::gtk
