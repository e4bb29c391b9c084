// The tray icon written as a private file for the StatusNotifierItem: its folder and modes,
// a folder that is not ours, and what is left behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/gtk/tray_icon_file.hpp"

namespace vt::shell::gtk {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A 2 by 1 image: one opaque red pixel, one half-transparent blue one.
Image small_image() { return Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}; }

class TrayIconFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "vt-icon-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    base = dir;
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path folder() const { return base / "vantrel-desktop"; }
  fs::path file() const { return folder() / "vantrel-desktop-tray.png"; }

  fs::path base;
};

TEST_F(TrayIconFileTest, WritesThePngPrivatelyAndNamesIt) {
  auto written = write_tray_icon_file(small_image(), base.string());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->folder, folder().string());
  EXPECT_EQ(written->name, "vantrel-desktop-tray");
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);

  GdkPixbuf* png = gdk_pixbuf_new_from_file(file().c_str(), nullptr);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(png), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(png), 1);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  const guchar* px = gdk_pixbuf_read_pixels(png);
  EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 128}));
  g_object_unref(png);

  // Written again over the old file; no temporary file stays.
  ASSERT_TRUE(write_tray_icon_file(small_image(), base.string()).ok());
  int entries = 0;
  for (const auto& e : fs::directory_iterator(folder())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(TrayIconFileTest, AnOpenFolderOfOursIsMadePrivate) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_TRUE(write_tray_icon_file(small_image(), base.string()).ok());
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(TrayIconFileTest, RefusesALinkOrAFileInPlaceOfTheFolder) {
  fs::path elsewhere = base / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, folder());
  auto linked = write_tray_icon_file(small_image(), base.string());
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find(folder().string()), std::string::npos) << linked.error();
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written through the link";
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target keeps its mode";

  fs::remove(folder());
  std::ofstream(folder()) << "not a folder";
  auto blocked = write_tray_icon_file(small_image(), base.string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find(folder().string()), std::string::npos) << blocked.error();
}

TEST_F(TrayIconFileTest, AnEmptyImageOrNoBaseIsAnError) {
  auto empty = write_tray_icon_file(Image{}, base.string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "the tray icon's image is empty or does not match its size");
  auto short_pixels = write_tray_icon_file(Image{2, 2, {1, 2, 3, 4}}, base.string());
  EXPECT_FALSE(short_pixels.ok());
  auto no_base = write_tray_icon_file(small_image(), "");
  ASSERT_FALSE(no_base.ok());
  EXPECT_EQ(no_base.error(), "no folder for the tray icon");
  EXPECT_FALSE(fs::exists(folder()));
}

} // namespace
} // namespace vt::shell::gtk
