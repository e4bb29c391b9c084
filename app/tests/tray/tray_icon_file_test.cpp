// The tray icon written as a private file for the StatusNotifierItem: its folder and modes,
// a folder that is not ours, failures part way, and what is left behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/gtk/tray_icon_file.hpp"

namespace vt::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symlink reports its own mode and not its target's. Returns the permission and
// special bits, or 0 for a missing path, which matches none of the modes the tests expect.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reads the whole file as bytes. A missing file gives an empty string.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory order is unspecified, so the tests compare this only against one-name lists.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  return out;
}

// A 2 by 1 image: one opaque red pixel, one half-transparent blue one.
Image small_image() { return Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}; }

// Each test gets a fresh directory from mkdtemp, which is passed as the base; the icon folder is
// made inside it. TearDown removes everything.
class TrayIconFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why it is given the string's writable buffer.
    std::string dir = (fs::temp_directory_path() / "vt-icon-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    base = dir;
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path folder() const { return base / "vantrel-desktop"; }
  fs::path file() const { return folder() / "vantrel-desktop-tray.png"; }

  fs::path base;
};

// The folder is made 0700 and the file 0600. gdk-pixbuf decodes the same 2 by 1 RGBA pixels,
// including the alpha of 128.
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
  // Two pixels of four channels fill the single 8-byte row, so row padding cannot affect this
  // comparison.
  const guchar* px = gdk_pixbuf_read_pixels(png);
  EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 128}));
  g_object_unref(png);
  // Whole, up to the end chunk, which a reader may not insist on.
  std::string bytes = contents(file());
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(bytes.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));

  // Written again over the old file; no temporary file stays.
  ASSERT_TRUE(write_tray_icon_file(small_image(), base.string()).ok());
  EXPECT_EQ(entries_of(folder()), (std::vector<std::string>{"vantrel-desktop-tray.png"}));
}

// A process started with standard input closed gets descriptor 0 for the folder and the file.
TEST_F(TrayIconFileTest, DescriptorZeroIsAnOpenFile) {
  // Closing descriptor 0 makes the next open receive it. Standard input is restored before any
  // assertion, so a failing test cannot leave it closed.
  int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  auto written = write_tray_icon_file(small_image(), base.string());
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(contents(file()).empty());
}

// A folder of this user that is open to others is tightened to 0700 rather than refused.
TEST_F(TrayIconFileTest, AnOpenFolderOfOursIsMadePrivate) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_TRUE(write_tray_icon_file(small_image(), base.string()).ok());
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

// A symlink in the folder's place is refused with an error naming the folder. Its target keeps its
// mode and gets no file.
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
  // A regular file in the folder's place is refused as well.
  std::ofstream(folder()) << "not a folder";
  auto blocked = write_tray_icon_file(small_image(), base.string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find(folder().string()), std::string::npos) << blocked.error();
}

// chown to uid 4242 succeeds only with privilege, and the test asserts that it did. The folder is
// refused with this exact text and left unchanged and empty.
TEST_F(TrayIconFileTest, RefusesAFolderOfAnotherUserAndLeavesItAsItIs) {
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_EQ(::chown(folder().c_str(), 4242, 4242), 0);
  auto written = write_tray_icon_file(small_image(), base.string());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), folder().string() + " is not a folder of this user");
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(mode_of(folder()), 0755u);
  EXPECT_TRUE(fs::is_empty(folder()));
}

// Missing parents are not created. The message is "cannot make", then the folder path, then the
// system error text.
TEST_F(TrayIconFileTest, AMissingBaseIsReportedAsSuch) {
  auto written = write_tray_icon_file(small_image(), (base / "missing").string());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "cannot make " + (base / "missing" / "vantrel-desktop").string() +
                                 ": No such file or directory");
}

// A failed write or rename leaves no temporary file, and the icon written before stays whole.
TEST_F(TrayIconFileTest, AFailureAfterTheFolderLeavesNothingBehind) {
  ASSERT_TRUE(write_tray_icon_file(small_image(), base.string()).ok());
  std::string before = contents(file());

  // File size limits that stop the writes after the first byte and before the last one.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  for (rlim_t limit : {rlim_t{1}, rlim_t(before.size() - 1)}) {
    SCOPED_TRACE(limit);
    struct rlimit cut = old_limit;
    cut.rlim_cur = limit;
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    auto too_big = write_tray_icon_file(small_image(), base.string());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error(), "cannot write the tray icon: File too large");
    EXPECT_EQ(entries_of(folder()), (std::vector<std::string>{"vantrel-desktop-tray.png"}));
    // The old icon is unchanged and no temporary file remains, which shows the new bytes go to a
    // separate file first.
    EXPECT_EQ(contents(file()), before);
  }

  // A folder in the icon's place: the rename fails.
  fs::remove(file());
  // A directory at the icon's path makes the rename fail with "Is a directory", and the directory
  // is left in place.
  fs::create_directory(file());
  auto blocked = write_tray_icon_file(small_image(), base.string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "cannot write the tray icon: Is a directory");
  EXPECT_EQ(entries_of(folder()), (std::vector<std::string>{"vantrel-desktop-tray.png"}));
  EXPECT_TRUE(fs::is_directory(file()));
}

// An empty image, and a 2 by 2 image with only 4 bytes of its 16, are both refused. An empty base
// is refused before any folder is made.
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
