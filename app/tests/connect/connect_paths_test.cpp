// Where a rewritten configuration file lands and how: links followed to the file at their
// end and left in place (in a shared sticky folder only those the kernel would follow), the
// temporary sibling made afresh (never written through whatever was at its name), the
// configuration file's name replaced only by a rename (watched with inotify), private modes
// for what the apply creates, and the owner of what it replaces.

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connect/config_file.hpp"
#include "connect/connect.hpp"
#include "connect_fixture.hpp"
#include "records/connect.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using json::Value;
using testing::read_bytes;
using testing::write_bytes;

// Every inotify event in a set of folders from the moment they are watched.
class FolderWatch {
public:
  struct Event {
    std::string folder; // as given to the constructor
    std::string name;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
  };

  // `folders` are relative to `root` ("" is the root itself).
  FolderWatch(const fs::path& root, const std::vector<std::string>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    for (const std::string& f : folders) {
      const int wd = ::inotify_add_watch(fd_, (root / f).c_str(), IN_ALL_EVENTS);
      EXPECT_GE(wd, 0) << f << ": " << std::strerror(errno);
      folders_[wd] = f;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // What has been queued so far; the kernel queues an event before the call that caused it
  // returns, so after the apply everything it did is here.
  std::vector<Event> events() {
    std::vector<Event> out;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        EXPECT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
        return out;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        EXPECT_EQ(e->mask & IN_Q_OVERFLOW, 0u) << "inotify queue overflowed";
        out.push_back(Event{folders_[e->wd], e->len ? std::string(e->name) : std::string(), e->mask,
                            e->cookie});
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

private:
  int fd_;
  std::map<int, std::string> folders_;
};

// Events that change what a name holds without a rename onto it. inotify tells an open for
// writing from one for reading only when it ends: IN_CLOSE_WRITE.
constexpr std::uint32_t kInPlace = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE;
// Events of a name that must be left alone altogether.
constexpr std::uint32_t kAnyChange = kInPlace | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A replaced name is only ever renamed onto: never deleted or moved away first, which would
// leave a moment without the file.
constexpr std::uint32_t kNotRenamedOnto = kAnyChange & ~IN_MOVED_TO;

std::string folder_part(const std::string& rel) { return fs::path(rel).parent_path().string(); }
std::string name_part(const std::string& rel) { return fs::path(rel).filename().string(); }

std::string describe(const FolderWatch::Event& e) {
  static const std::pair<std::uint32_t, const char*> names[] = {
      {IN_ACCESS, "ACCESS"},
      {IN_MODIFY, "MODIFY"},
      {IN_ATTRIB, "ATTRIB"},
      {IN_CLOSE_WRITE, "CLOSE_WRITE"},
      {IN_CLOSE_NOWRITE, "CLOSE_NOWRITE"},
      {IN_OPEN, "OPEN"},
      {IN_MOVED_FROM, "MOVED_FROM"},
      {IN_MOVED_TO, "MOVED_TO"},
      {IN_CREATE, "CREATE"},
      {IN_DELETE, "DELETE"},
  };
  std::string out = (fs::path(e.folder) / e.name).string() + ":";
  for (const auto& [bit, text] : names)
    if (e.mask & bit)
      out += std::string(" ") + text;
  return out;
}

// The name `rel` was replaced only by renaming its temporary sibling onto it: at least one
// move of that sibling onto it, and never an open for writing, a write, a change of mode or
// owner, a creation in place, a deletion or a move away.
void expect_only_renamed_onto(const std::vector<FolderWatch::Event>& events,
                              const std::string& rel) {
  const std::string folder = folder_part(rel);
  const std::string name = name_part(rel);
  const std::string tmp = name_part(app::temporary_config_path(rel));
  std::map<std::uint32_t, std::string> moved_from; // cookie -> name
  bool renamed = false;
  for (const auto& e : events) {
    if (e.folder != folder)
      continue;
    if (e.mask & IN_MOVED_FROM)
      moved_from[e.cookie] = e.name;
    if (e.name != name)
      continue;
    EXPECT_EQ(e.mask & kNotRenamedOnto, 0u) << "not only renamed onto: " << describe(e);
    if ((e.mask & IN_MOVED_TO) && moved_from[e.cookie] == tmp)
      renamed = true;
  }
  EXPECT_TRUE(renamed) << rel << " never had its temporary sibling renamed onto it";
}

void expect_untouched(const std::vector<FolderWatch::Event>& events, const std::string& rel) {
  for (const auto& e : events) {
    if (e.folder == folder_part(rel) && e.name == name_part(rel)) {
      EXPECT_EQ(e.mask & kAnyChange, 0u) << "touched: " << describe(e);
    }
  }
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
  return st.st_mode & 07777;
}

bool exists_at_all(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Fixes the umask for one test, so the modes checked do not depend on who runs it.
class Umask {
public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

private:
  mode_t old_;
};

class ConfigPaths : public testing::TempFolderTest<> {
protected:
  records::ConnectRecipe recipe(const std::string& config_path) {
    auto r = json::from_text<records::ConnectRecipe>(
        R"({"profile_id":"p","server_name":"vt","entry":)" + json::write_value(entry) +
        R"(,"clients":[{"id":"c","label":"L","config_path":)" +
        json::write_value(Value(config_path)) +
        R"(,"merge_key":"mcpServers","server_name":"vantrel"}]})");
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : records::ConnectRecipe{};
  }
  // Every folder below the root, links to folders not followed (a watch on one would be a
  // second watch on the folder it points at).
  std::vector<std::string> folders() const {
    std::vector<std::string> out{""};
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_directory() && !e.is_symlink())
        out.push_back(fs::relative(e.path(), dir).string());
    return out;
  }
  // The entry filed in the file at `rel`, and the member that was there before kept.
  void expect_entry(const std::string& rel, bool had_file) {
    auto root = json::parse(read_bytes(dir / rel));
    ASSERT_TRUE(root.ok()) << rel << ": " << root.error();
    const Value* section = root->find("mcpServers");
    ASSERT_NE(section, nullptr) << rel;
    const Value* filed = section->find("vantrel");
    ASSERT_NE(filed, nullptr) << rel;
    EXPECT_EQ(*filed, entry) << rel;
    EXPECT_EQ(root->find("theme") != nullptr, had_file) << rel;
  }

  const Value entry = json::parse(R"({"url":"https://svc.test/mcp","env":{"TOKEN":"t"}})").value();
};

// What a path case starts from, relative to the test folder; "{dir}" in a link's text
// stands for the test folder (an absolute link).
struct Make {
  enum Kind { Folder, File, Link, HardLink } kind;
  std::string name;
  std::string arg; // file text, link text, or the file a hard link shares
  mode_t mode = 0644;
};

struct PathCase {
  const char* what;
  std::vector<Make> setup;
  std::string config_path;                                // relative to the test folder
  std::string target;                                     // the file that gets the entry
  bool had_file;                                          // the target existed before
  mode_t target_mode;                                     // afterwards
  std::vector<std::pair<std::string, std::string>> links; // stay links, with this text
  std::vector<std::pair<std::string, std::string>> kept;  // files that keep these bytes
  std::vector<std::string> absent;                        // names that stay missing
  std::vector<std::string> new_folders;                   // made by the apply: 0700
};

constexpr const char* kOld = R"({"theme":"dark"})";

TEST_F(ConfigPaths, LinksAreFollowedAndTheFileIsOnlyEverRenamedIntoPlace) {
  const Umask umask(022);
  std::string long_text = "../";
  for (int i = 0; i < 150; ++i)
    long_text += "./";
  long_text += "dotfiles/settings.json";
  const std::vector<PathCase> cases = {
      {"plain file",
       {{Make::Folder, "cfg"}, {Make::File, "cfg/settings.json", kOld, 0640}},
       "cfg/settings.json",
       "cfg/settings.json",
       true,
       0640},
      {"symlink to a file",
       {{Make::Folder, "home"},
        {Make::Folder, "dotfiles"},
        {Make::File, "dotfiles/settings.json", kOld, 0640},
        {Make::Link, "home/settings.json", "../dotfiles/settings.json"}},
       "home/settings.json",
       "dotfiles/settings.json",
       true,
       0640,
       {{"home/settings.json", "../dotfiles/settings.json"}},
       {},
       {"home/settings.json.vt-tmp"}},
      {"chain of an absolute and a relative link",
       {{Make::Folder, "home"},
        {Make::Folder, "links"},
        {Make::Folder, "dotfiles"},
        {Make::File, "dotfiles/mcp.json", kOld, 0600},
        {Make::Link, "home/settings.json", "{dir}/links/hop"},
        {Make::Link, "links/hop", "../dotfiles/mcp.json"}},
       "home/settings.json",
       "dotfiles/mcp.json",
       true,
       0600,
       {{"home/settings.json", "{dir}/links/hop"}, {"links/hop", "../dotfiles/mcp.json"}},
       {},
       {"home/settings.json.vt-tmp", "links/hop.json.vt-tmp"}},
      {"chain whose second link is relative and at another depth",
       {{Make::Folder, "home"},
        {Make::Folder, "home/deep"},
        {Make::Folder, "links"},
        {Make::File, "links/real.json", kOld, 0640},
        {Make::Link, "home/deep/settings.json", "../../links/hop"},
        {Make::Link, "links/hop", "real.json"}},
       "home/deep/settings.json",
       "links/real.json",
       true,
       0640,
       {{"home/deep/settings.json", "../../links/hop"}, {"links/hop", "real.json"}},
       {},
       {"home/deep/real.json", "home/deep/real.json.vt-tmp", "home/deep/settings.json.vt-tmp"}},
      {"symlink whose text is longer than its first read",
       {{Make::Folder, "home"},
        {Make::Folder, "dotfiles"},
        {Make::File, "dotfiles/settings.json", kOld, 0640},
        {Make::Link, "home/settings.json", long_text}},
       "home/settings.json",
       "dotfiles/settings.json",
       true,
       0640,
       {{"home/settings.json", long_text}}},
      {"symlink to a missing file",
       {{Make::Folder, "home"},
        {Make::Folder, "dotfiles"},
        {Make::Link, "home/settings.json", "../dotfiles/settings.json"}},
       "home/settings.json",
       "dotfiles/settings.json",
       false,
       0600,
       {{"home/settings.json", "../dotfiles/settings.json"}}},
      {"symlink to a missing file in missing folders",
       {{Make::Folder, "home"},
        {Make::Folder, "dotfiles"},
        {Make::Link, "home/settings.json", "../dotfiles/app/conf/settings.json"}},
       "home/settings.json",
       "dotfiles/app/conf/settings.json",
       false,
       0600,
       {{"home/settings.json", "../dotfiles/app/conf/settings.json"}},
       {},
       {},
       {"dotfiles/app", "dotfiles/app/conf"}},
      {"symlink in a parent folder",
       {{Make::Folder, "real"},
        {Make::File, "real/settings.json", kOld, 0640},
        {Make::Folder, "home"},
        {Make::Link, "home/cfg", "../real"}},
       "home/cfg/settings.json",
       "real/settings.json",
       true,
       0640,
       {{"home/cfg", "../real"}}},
      {"planted temporary link",
       {{Make::Folder, "cfg"},
        {Make::File, "cfg/settings.json", kOld, 0600},
        {Make::File, "victim.txt", "precious"},
        {Make::Link, "cfg/settings.json.vt-tmp", "../victim.txt"}},
       "cfg/settings.json",
       "cfg/settings.json",
       true,
       0600,
       {},
       {{"victim.txt", "precious"}}},
      {"planted temporary link to a missing file",
       {{Make::Folder, "cfg"},
        {Make::File, "cfg/settings.json", kOld, 0600},
        {Make::Link, "cfg/settings.json.vt-tmp", "../victim.txt"}},
       "cfg/settings.json",
       "cfg/settings.json",
       true,
       0600,
       {},
       {},
       {"victim.txt"}},
      {"planted temporary hard link",
       {{Make::Folder, "cfg"},
        {Make::File, "cfg/settings.json", kOld, 0600},
        {Make::File, "victim.txt", "precious"},
        {Make::HardLink, "cfg/settings.json.vt-tmp", "victim.txt"}},
       "cfg/settings.json",
       "cfg/settings.json",
       true,
       0600,
       {},
       {{"victim.txt", "precious"}}},
      {"planted temporary link beside a linked file's target",
       {{Make::Folder, "home"},
        {Make::Folder, "dotfiles"},
        {Make::File, "dotfiles/settings.json", kOld, 0640},
        {Make::Link, "home/settings.json", "../dotfiles/settings.json"},
        {Make::File, "victim.txt", "precious"},
        {Make::Link, "dotfiles/settings.json.vt-tmp", "../victim.txt"}},
       "home/settings.json",
       "dotfiles/settings.json",
       true,
       0640,
       {{"home/settings.json", "../dotfiles/settings.json"}},
       {{"victim.txt", "precious"}},
       {"home/settings.json.vt-tmp"}},
      {"temporary file left by a killed writer",
       {{Make::Folder, "cfg"},
        {Make::File, "cfg/settings.json", kOld, 0600},
        {Make::File, "cfg/settings.json.vt-tmp", "{\"half", 0444}},
       "cfg/settings.json",
       "cfg/settings.json",
       true,
       0600},
      {"new file in new folders",
       {},
       "new/a/b/settings.json",
       "new/a/b/settings.json",
       false,
       0600,
       {},
       {},
       {},
       {"new", "new/a", "new/a/b"}},
  };

  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir))
      fs::remove_all(e.path(), ec);
    const auto expand = [&](std::string s) {
      if (s.rfind("{dir}", 0) == 0)
        s.replace(0, 5, dir.string());
      return s;
    };
    for (const Make& m : c.setup) {
      const fs::path p = dir / m.name;
      switch (m.kind) {
      case Make::Folder:
        fs::create_directory(p);
        break;
      case Make::File:
        write_bytes(p, m.arg);
        ASSERT_EQ(::chmod(p.c_str(), m.mode), 0);
        break;
      case Make::Link:
        fs::create_symlink(expand(m.arg), p);
        break;
      case Make::HardLink:
        fs::create_hard_link(dir / m.arg, p);
        break;
      }
    }

    FolderWatch watch(dir, folders());
    // The row names the path as the recipe gave it, trimmed: never the link's target.
    const std::string config_path = path(c.config_path);
    const auto rows = app::apply_connect_recipe(recipe("  " + config_path + "\t"));
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].config_path, config_path);
    EXPECT_EQ((*rows)[0].status, "written");
    const auto events = watch.events();

    expect_entry(c.target, c.had_file);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.target))) << c.target;
    EXPECT_EQ(mode_of(dir / c.target), c.target_mode) << c.target;
    EXPECT_FALSE(exists_at_all(dir / app::temporary_config_path(c.target)));
    // A folder the apply made was not there to be watched.
    if (std::find(c.new_folders.begin(), c.new_folders.end(), folder_part(c.target)) ==
        c.new_folders.end())
      expect_only_renamed_onto(events, c.target);
    for (const auto& [name, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
      EXPECT_EQ(fs::read_symlink(dir / name, ec).string(), expand(text)) << name;
      expect_untouched(events, name);
    }
    for (const auto& [name, bytes] : c.kept) {
      EXPECT_EQ(read_bytes(dir / name), bytes) << name;
      expect_untouched(events, name);
    }
    for (const std::string& name : c.absent) {
      EXPECT_FALSE(exists_at_all(dir / name)) << name;
      expect_untouched(events, name);
    }
    for (const std::string& folder : c.new_folders)
      EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
  }
}

// The same for a file that is there and already holds other entries: a second apply of a
// changed entry is a rename again, and an unchanged one touches nothing at all.
TEST_F(ConfigPaths, RewritesAreRenamesAndARepeatTouchesNothing) {
  const std::string file = path("settings.json");
  write_bytes(file, kOld);
  for (const char* url : {"https://one.test", "https://two.test"}) {
    FolderWatch watch(dir, {""});
    ASSERT_TRUE(app::write_client_config(file, "mcpServers", "vantrel", Value(url)).ok());
    expect_only_renamed_onto(watch.events(), "settings.json");
  }
  FolderWatch watch(dir, {""});
  auto again = app::write_client_config(file, "mcpServers", "vantrel", Value("https://two.test"));
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->status, "already_registered");
  for (const auto& e : watch.events())
    EXPECT_EQ(e.mask & kAnyChange, 0u) << describe(e);
}

// A chain of links is followed as far as the kernel would follow it, and no further.
TEST_F(ConfigPaths, LinkChainsEndAtTheKernelsLimit) {
  const auto chain = [&](const std::string& prefix, int links) {
    for (int i = 0; i < links; ++i) {
      const std::string next =
          i + 1 < links ? prefix + std::to_string(i + 1) : prefix + "-settings.json";
      fs::create_symlink(next, dir / (prefix + std::to_string(i)));
    }
    return path(prefix + "0");
  };
  const std::string longest = chain("ok", app::kMaxConfigLinkHops);
  auto r = app::write_client_config(longest, "k", "s", entry);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "ok-settings.json")));

  const std::string too_long = chain("no", app::kMaxConfigLinkHops + 1);
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  for (const std::string& p : {too_long, path("loop-a")}) {
    r = app::write_client_config(p, "k", "s", entry);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().display(), "io " + p + ": Too many levels of symbolic links");
  }
  EXPECT_FALSE(exists_at_all(dir / "no-settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
  EXPECT_TRUE(fs::is_symlink(dir / "loop-b"));
}

// An existing file keeps its owner as well as its mode. A process that may give a file away
// (root) is tested with a made-up owner; any other with one of its other groups.
TEST_F(ConfigPaths, TheReplacedFileKeepsItsOwner) {
  const std::string file = path("settings.json");
  write_bytes(file, kOld);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (::geteuid() == 0) {
    uid = 4242;
    gid = 4343;
  } else {
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n && gid == ::getegid(); ++i)
      gid = groups[i];
    if (gid == ::getegid())
      GTEST_SKIP() << "this user has no second group to give the file";
  }
  ASSERT_EQ(::chown(file.c_str(), uid, gid), 0) << std::strerror(errno);
  auto r = app::write_client_config(file, "mcpServers", "vantrel", entry);
  ASSERT_TRUE(r.ok()) << r.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  expect_entry("settings.json", true);
}

// A user who cannot give the file back to its owner gets an error instead of a file that
// changed hands; the file keeps its owner and text and the temporary file goes again. Run
// as a user other than the file's owner, which only root can arrange.
TEST_F(ConfigPaths, AFileThatCannotKeepItsOwnerIsLeftAlone) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can make a file that belongs to someone else";
  constexpr uid_t kUser = 4242;
  constexpr gid_t kGroup = 4343;
  const std::string file = path("settings.json");
  ASSERT_EQ(::chown(dir.c_str(), kUser, kGroup), 0); // the user may make files beside it
  // Another's file, and one of the user's group: either way its owner cannot be given back.
  for (const gid_t group : {gid_t{0}, kGroup}) {
    SCOPED_TRACE("group " + std::to_string(group));
    write_bytes(file, kOld);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chown(file.c_str(), 0, group), 0);

    const testing::ChildReport child = testing::report_of_child([&] {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0)
        return std::string("cannot become the user");
      auto r = app::write_client_config(file, "k", "s", entry);
      return r ? std::string("written") : r.error().display();
    });
    ASSERT_TRUE(child.ended);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;

    EXPECT_EQ(child.text, "io " + app::temporary_config_path(file) + ": Operation not permitted");
    EXPECT_EQ(read_bytes(file), kOld);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_FALSE(exists_at_all(app::temporary_config_path(file)));
  }
}

// A link in a sticky folder that anyone may write to is followed only when it belongs to this
// user or to the folder's owner, wherever it stands on the way: otherwise another user could
// plant one that leads the entry, tokens and all, into any file this user owns. Root is tested
// with made-up owners for the links and folders.
TEST_F(ConfigPaths, LinksInSharedStickyFoldersAreFollowedOnlyAsTheKernelWould) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can make links that belong to someone else";
  struct Layout {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links; // name, text
    std::string planted;                                    // the one in the shared folder
    std::string config_path;
  };
  const std::vector<Layout> layouts = {
      {"a link to the file",
       {{"shared/settings.json", "../real/settings.json"}},
       "shared/settings.json",
       "shared/settings.json"},
      {"a link to its folder",
       {{"shared/cfg", "../real"}},
       "shared/cfg",
       "shared/cfg/settings.json"},
      {"the second link of a chain",
       {{"home/settings.json", "../shared/hop"}, {"shared/hop", "../real/settings.json"}},
       "shared/hop",
       "home/settings.json"},
      {"a link reached through a folder link",
       {{"home/cfg", "../shared"}, {"shared/settings.json", "../real/settings.json"}},
       "shared/settings.json",
       "home/cfg/settings.json"},
      {"a folder link that a link's text names",
       {{"home/settings.json", "../shared/cfg/settings.json"}, {"shared/cfg", "../real"}},
       "shared/cfg",
       "home/settings.json"},
  };
  struct Owners {
    const char* what;
    mode_t mode; // of the shared folder
    uid_t folder;
    uid_t link;
    bool followed;
  };
  const std::vector<Owners> owners = {
      {"another user's link", 01777, 0, 4242, false},
      {"a third user's link in another user's folder", 01777, 4242, 4343, false},
      {"the user's own link", 01777, 0, 0, true},
      {"the folder owner's link", 01777, 4242, 4242, true},
      {"a folder that is not sticky", 0777, 0, 4242, true},
      {"a sticky folder that only its group may write", 01775, 0, 4242, true},
  };
  // Every name below the test folder with what it holds.
  const auto tree = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = fs::relative(e.path(), dir).string();
      if (e.is_symlink())
        out[rel] = "link " + fs::read_symlink(e.path()).string();
      else if (e.is_directory())
        out[rel] = "folder";
      else
        out[rel] = "file " + read_bytes(e.path());
    }
    return out;
  };

  for (const Layout& l : layouts) {
    for (const Owners& o : owners) {
      SCOPED_TRACE(std::string(l.what) + ", " + o.what);
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir))
        fs::remove_all(e.path(), ec);
      for (const char* folder : {"home", "real", "shared"})
        fs::create_directory(dir / folder);
      write_bytes(dir / "real/settings.json", kOld);
      ASSERT_EQ(::chmod((dir / "shared").c_str(), o.mode), 0);
      ASSERT_EQ(::chown((dir / "shared").c_str(), o.folder, o.folder), 0);
      for (const auto& [name, text] : l.links)
        fs::create_symlink(text, dir / name);
      ASSERT_EQ(::lchown((dir / l.planted).c_str(), o.link, o.link), 0) << std::strerror(errno);
      const auto before = tree();

      const std::string config_path = path(l.config_path);
      const auto rows = app::apply_connect_recipe(recipe(config_path));
      const std::string outcome = rows ? (*rows)[0].status : rows.error().display();
      if (o.followed) {
        EXPECT_EQ(outcome, "written");
        expect_entry("real/settings.json", true);
        for (const auto& [name, text] : l.links)
          EXPECT_EQ(fs::read_symlink(dir / name, ec).string(), text) << name;
      } else {
        EXPECT_EQ(outcome, "io " + config_path + ": Permission denied");
        EXPECT_EQ(tree(), before);
      }
    }
  }
}

// A relative path is walked from the current folder, and so are links that climb above it or
// past the root.
TEST_F(ConfigPaths, RelativePathsAreJudgedFromTheCurrentFolder) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can make links that belong to someone else";
  struct Case {
    const char* what;
    std::string cwd;
    std::string config_path;
    std::string link_text; // of the link at the path, when it is not the planted one
  };
  const std::vector<Case> cases = {
      {"a link that climbs above it", "a/b", "settings.json", "../../shared/hop"},
      {"a link that climbs past the root", "a/b", "settings.json",
       "/../.." + dir.string() + "/shared/hop"},
      {"the planted link in it", "shared", "hop", ""},
      {"a link in a folder below it", "", "a/b/settings.json", "../../shared/hop"},
  };
  struct Cwd {
    explicit Cwd(const fs::path& p) : old(fs::current_path()) { fs::current_path(p); }
    ~Cwd() { fs::current_path(old); }
    fs::path old;
  };
  for (const Case& c : cases) {
    for (const uid_t owner : {uid_t{4242}, uid_t{0}}) {
      SCOPED_TRACE(std::string(c.what) + ", link of " + std::to_string(owner));
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir))
        fs::remove_all(e.path(), ec);
      fs::create_directories(dir / "a/b");
      fs::create_directory(dir / "real");
      fs::create_directory(dir / "shared");
      write_bytes(dir / "real/settings.json", kOld);
      ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
      fs::create_symlink("../real/settings.json", dir / "shared/hop");
      ASSERT_EQ(::lchown((dir / "shared/hop").c_str(), owner, owner), 0);
      if (!c.link_text.empty())
        fs::create_symlink(c.link_text, dir / c.cwd / c.config_path);

      const Cwd cwd(dir / c.cwd);
      const auto rows = app::apply_connect_recipe(recipe(c.config_path));
      const std::string outcome = rows ? (*rows)[0].status : rows.error().display();
      if (owner == 0) {
        EXPECT_EQ(outcome, "written");
        expect_entry("real/settings.json", true);
      } else {
        EXPECT_EQ(outcome, "io " + c.config_path + ": Permission denied");
        EXPECT_EQ(read_bytes(dir / "real/settings.json"), kOld);
      }
    }
  }
}

} // namespace
} // namespace vt
