// Writing connect recipes into client configuration files: path rules, the merge, the
// rewrite through the temporary sibling, what stays untouched, and every error text.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connect/config_file.hpp"
#include "connect/connect.hpp"
#include "connect_fixture.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using app::apply_connect_recipe;
using app::merge_client_config_entry;
using app::temporary_config_path;
using app::validate_config_path;
using app::write_client_config;
using json::Value;
using testing::read_bytes;
using testing::write_bytes;

// Parses JSON or records a non-fatal failure and returns a default Value, so a bad literal fails
// the test without crashing it.
Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : Value();
}

// Sets or clears the immutable attribute; false where the file system or the process
// cannot (then the test that needs it is skipped).
bool set_immutable(const fs::path& p, bool on) {
  // O_RDONLY also opens directories, and O_NONBLOCK keeps the open from waiting on special files.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  int flags = 0;
  // Reads the current flags first so that only the immutable bit changes. Either ioctl failing,
  // for example on an unsupporting file system or without the needed privilege, gives false.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Keeps track of every path made immutable, because the temporary folder cannot be removed while
// that attribute is set.
class ConfigFiles : public testing::TempFolderTest<> {
protected:
  // Clears the attribute before the base class removes the folder; the reverse order would leave
  // undeletable files.
  void TearDown() override {
    for (const fs::path& p : immutable)
      set_immutable(p, false);
    TempFolderTest::TearDown();
  }
  // A path is recorded only after the attribute was actually set.
  bool make_immutable(const fs::path& p) {
    if (!set_immutable(p, true))
      return false;
    immutable.push_back(p);
    return true;
  }

  // The shared entry has nested keys, so the pretty output shows nested indentation and key order.
  const Value entry = parse(R"({"url":"https://svc.test/mcp","headers":{"x":1}})");
  std::vector<fs::path> immutable;
};

// Judged by these cases, the file name's extension is set to json and then ".vt-tmp" is appended.
// A leading dot, as in ".mcp", or a trailing dot does not count as an extension, and dots in
// directory names are ignored.
TEST(TemporaryPath, ReplacesTheExtensionOfTheFileName) {
  struct Case {
    const char *path, *tmp;
  };
  for (const Case& c : {
           Case{"settings.json", "settings.json.vt-tmp"},
           Case{"config.yaml", "config.json.vt-tmp"},
           Case{"a.b.json", "a.b.json.vt-tmp"},
           Case{"settings", "settings.json.vt-tmp"},
           Case{".mcp", ".mcp.json.vt-tmp"},
           Case{"file.", "file.json.vt-tmp"},
           Case{"/home/u/.config/app/mcp.json", "/home/u/.config/app/mcp.json.vt-tmp"},
           Case{"dir.d/settings", "dir.d/settings.json.vt-tmp"},
           Case{"dir.d/.mcp", "dir.d/.mcp.json.vt-tmp"},
       }) {
    EXPECT_EQ(temporary_config_path(c.path), c.tmp) << c.path;
  }
}

// Surrounding blanks are trimmed, and a path left empty is refused. ".." is refused anywhere as a
// substring, even inside a file name. "~", "$HOME" and "%...%" are kept as literal text.
TEST(ValidateConfigPath, TrimsAndRefusesEmptyOrDoubleDots) {
  struct Case {
    std::string in;
    std::string out; // the path, or the error's display text
  };
  for (const Case& c : {
           Case{"", "path refused: empty config path"},
           Case{" \t\n\xe3\x80\x80", "path refused: empty config path"},
           Case{"my..config.json", "path refused: path must not contain .."},
           Case{"/etc/../x.json", "path refused: path must not contain .."},
           Case{" /tmp/a.json\t", "/tmp/a.json"},
           Case{"\xe3\x80\x80rel/a.json", "rel/a.json"},
           Case{"~/.app/$HOME/%APPDATA%.json", "~/.app/$HOME/%APPDATA%.json"},
           Case{"./a.json", "./a.json"},
       }) {
    auto r = validate_config_path(c.in);
    // Each case puts either the accepted path or the error's display text into one column.
    EXPECT_EQ(r ? *r : r.error().display(), c.out) << c.in;
  }
}

// An absent, null or empty root becomes a new object, and a null section is replaced. Other keys
// survive, while an existing server entry is replaced whole (its "m" is dropped). 1.0 counts as a
// change from 1. An equal entry leaves changed false.
TEST(MergeEntry, FilesTheEntryUnderKeyAndServer) {
  const Value e = parse(R"({"n":1})");
  struct Case {
    std::optional<std::string> root;
    std::string merged; // the new root, or the error's display text
    bool changed;
  };
  for (const Case& c : {
           Case{std::nullopt, R"({"mcp":{"vt":{"n":1}}})", true},
           Case{"null", R"({"mcp":{"vt":{"n":1}}})", true},
           Case{"{}", R"({"mcp":{"vt":{"n":1}}})", true},
           Case{R"({"mcp":null,"z":[1]})", R"({"mcp":{"vt":{"n":1}},"z":[1]})", true},
           Case{R"({"mcp":{"other":2,"vt":{"n":1.0}}})", R"({"mcp":{"other":2,"vt":{"n":1}}})",
                true},
           Case{R"({"mcp":{"vt":{"n":1,"m":0}}})", R"({"mcp":{"vt":{"n":1}}})", true},
           Case{R"({"mcp":{"vt":{"n":1}},"a":{}})", R"({"a":{},"mcp":{"vt":{"n":1}}})", false},
           Case{"[]", "invalid recipe: client config root must be a JSON object", false},
           Case{"7", "invalid recipe: client config root must be a JSON object", false},
           Case{R"("x")", "invalid recipe: client config root must be a JSON object", false},
           Case{"true", "invalid recipe: client config root must be a JSON object", false},
           Case{R"({"mcp":[]})", "invalid recipe: client config section mcp must be a JSON object",
                false},
           Case{R"({"mcp":"on"})",
                "invalid recipe: client config section mcp must be a JSON object", false},
       }) {
    std::optional<Value> root;
    if (c.root)
      root = parse(*c.root);
    auto r = merge_client_config_entry(root, "mcp", "vt", e);
    if (r) {
      // Output keys come out in name order whatever the input order, which is why "a" now precedes
      // "mcp".
      EXPECT_EQ(json::write_value(r->root), c.merged) << c.root.value_or("(absent)");
      EXPECT_EQ(r->changed, c.changed) << c.root.value_or("(absent)");
    } else {
      EXPECT_EQ(r.error().display(), c.merged) << c.root.value_or("(absent)");
    }
  }
  // An empty merge key or server name is refused before the root is looked at; this root would
  // otherwise give the root-type error.
  for (auto [key, server] : {std::pair{"", "vt"}, std::pair{"mcp", ""}}) {
    auto r = merge_client_config_entry(parse("[]"), key, server, e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "invalid recipe: merge_key and server_name required");
  }
}

// Missing parent folders are created. The file is written with two-space indentation and
// name-ordered keys (headers before url), has no trailing newline, and no temporary sibling
// remains.
TEST_F(ConfigFiles, CreatesMissingFileAndParentsAsPrettyJson) {
  const std::string file = path("a/b/c/settings.json");
  auto r = write_client_config(file, "mcpServers", "vantrel", entry);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(json::to_text(*r),
            R"({"client_id":"","config_path":")" + file + R"(","status":"written"})");
  EXPECT_EQ(read_bytes(file), "{\n"
                              "  \"mcpServers\": {\n"
                              "    \"vantrel\": {\n"
                              "      \"headers\": {\n"
                              "        \"x\": 1\n"
                              "      },\n"
                              "      \"url\": \"https://svc.test/mcp\"\n"
                              "    }\n"
                              "  }\n"
                              "}");
  EXPECT_FALSE(fs::exists(temporary_config_path(file)));
}

TEST_F(ConfigFiles, SecondWriteOfTheSameEntryLeavesTheFileAlone) {
  const std::string file = path("settings.json");
  write_bytes(file, R"({"z":{"b":[1,{}],"a":"\u00e9"},"mcpServers":{"old":true}})");
  ::chmod(file.c_str(), 0600);
  auto first = write_client_config(file, "mcpServers", "vantrel", entry);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->status, "written");
  const std::string written = read_bytes(file);
  EXPECT_EQ(written, "{\n"
                     "  \"mcpServers\": {\n"
                     "    \"old\": true,\n"
                     "    \"vantrel\": {\n"
                     "      \"headers\": {\n"
                     "        \"x\": 1\n"
                     "      },\n"
                     "      \"url\": \"https://svc.test/mcp\"\n"
                     "    }\n"
                     "  },\n"
                     "  \"z\": {\n"
                     "    \"a\": \"\xc3\xa9\",\n"
                     "    \"b\": [\n"
                     "      1,\n"
                     "      {}\n"
                     "    ]\n"
                     "  }\n"
                     "}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u); // the rewrite keeps a private file private

  // Date the file back, so any rewrite would show in its modification time.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets both timestamps to a fixed past time, so any rewrite would change them.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  auto second = write_client_config(file, "mcpServers", "vantrel", entry);
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(second->status, "already_registered");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(read_bytes(file), written);
}

TEST_F(ConfigFiles, EmptyBlankAndNullFilesStartFromAnEmptyObject) {
  // Each of these contents is treated as having no config yet, so the result is a fresh object.
  for (const std::string text : {"", " \n\t ", "null", " null\n"}) {
    const std::string file = path("f.json");
    write_bytes(file, text);
    auto r = write_client_config(file, "k", "s", Value(json::Object{}));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->status, "written");
    EXPECT_EQ(read_bytes(file), "{\n  \"k\": {\n    \"s\": {}\n  }\n}") << text;
  }
}

TEST_F(ConfigFiles, UnreadableOrUnparsableFilesAreRefusedUntouched) {
  struct Case {
    std::string bytes;
    std::string merge_key;
    std::string error_after_path; // display text after "json <path>: " or "io <path>: "
    bool io;
  };
  // The empty merge key in the third case still gives the parse error, so the file is parsed
  // before the key is checked. The second case fails as an io error, not a json error. For
  // `{"a":1,}`, column 8 is the brace after the comma.
  const std::vector<Case> cases = {
      {"\xef\xbb\xbf{}", "k", "expected value at line 1 column 1", false},
      {std::string("\xff\xfe{\0}\0", 6), "k", "file is not valid UTF-8 text", true},
      {"{\"a\":1,}", "", "trailing comma at line 1 column 8", false},
      {"{} x", "k", "trailing characters at line 1 column 4", false},
      {"[1]", "k", "", false},
      {"3", "k", "", false},
      {R"({"k":[1]})", "k", "", false},
  };
  for (const Case& c : cases) {
    const std::string file = path("cfg.json");
    write_bytes(file, c.bytes);
    auto r = write_client_config(file, c.merge_key, "s", entry);
    ASSERT_FALSE(r.ok()) << c.bytes;
    // An empty expected text means the root or the section is not an object, which the merge
    // reports as InvalidRecipe.
    if (c.error_after_path.empty()) {
      EXPECT_EQ(r.error().get<app::ConnectRecipeError::InvalidRecipe>() != nullptr, true)
          << r.error().display();
    } else {
      EXPECT_EQ(r.error().display(),
                std::string(c.io ? "io " : "json ") + file + ": " + c.error_after_path);
    }
    // Every refusal leaves the file byte-for-byte unchanged and leaves no temporary sibling.
    EXPECT_EQ(read_bytes(file), c.bytes);
    EXPECT_FALSE(fs::exists(temporary_config_path(file)));
  }
}

TEST_F(ConfigFiles, FailuresNameTheFileTheyMet) {
  // A directory where the file should be: it cannot be read.
  fs::create_directory(path("isdir.json"));
  auto r = write_client_config(path("isdir.json"), "k", "s", entry);
  ASSERT_FALSE(r.ok());
  // The reason after the path is the system's error text.
  EXPECT_EQ(r.error().display(), "io " + path("isdir.json") + ": Is a directory");

  // A pipe, a link to a device and a socket: refused, and left in place.
  ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", path("null.json"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = path("sock.json");
  // Checking the length against sun_path and zero-initialising addr keep the copied name
  // terminated, since copy() writes no terminator.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  // Binding creates the socket file, and closing the socket leaves that file behind.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  for (const char* name : {"fifo.json", "null.json", "sock.json"}) {
    r = write_client_config(path(name), "k", "s", entry);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().display(), "io " + path(name) + ": not a regular file");
    EXPECT_FALSE(fs::exists(temporary_config_path(path(name))));
  }
  EXPECT_TRUE(fs::is_fifo(path("fifo.json")));
  EXPECT_TRUE(fs::is_symlink(path("null.json")));
  EXPECT_TRUE(fs::is_socket(path("sock.json")));

  // A parent that is a regular file: the directories cannot be made, even by root.
  write_bytes(path("plain"), "x");
  const std::string under_file = path("plain/sub/settings.json");
  r = write_client_config(under_file, "k", "s", entry);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a starts-with check, because only the "io <path>: " prefix is fixed
  // and the reason can vary.
  EXPECT_EQ(r.error().display().rfind("io " + under_file + ": ", 0), 0u) << r.error().display();
  EXPECT_EQ(read_bytes(path("plain")), "x");

  // The temporary sibling is taken by a directory: writing it fails and names it.
  const std::string file = path("settings.json");
  write_bytes(file, "{}");
  // A directory sits on the temporary path, so the error names the temporary path rather than the
  // file, and the file keeps its content.
  fs::create_directory(temporary_config_path(file));
  r = write_client_config(file, "k", "s", entry);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io " + temporary_config_path(file) + ": Is a directory");
  EXPECT_EQ(read_bytes(file), "{}");
}

// The read takes the resolved target as it finds it: a link that has taken its place since is
// refused, not followed.
TEST_F(ConfigFiles, ALinkInTheResolvedTargetsPlaceIsNotFollowed) {
  write_bytes(path("elsewhere.json"), "{}");
  fs::create_symlink("elsewhere.json", path("settings.json"));
  // The target's two paths are the same link. The error text is what an open that refuses to
  // follow a final symbolic link reports.
  auto r = app::read_config_file(app::ConfigTarget{path("settings.json"), path("settings.json")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "io " + path("settings.json") + ": Too many levels of symbolic links");
}

// In an immutable folder no new entry can be created, so the write fails on the temporary sibling
// and the original stays "{}". The test is skipped where the attribute cannot be set.
TEST_F(ConfigFiles, ReadOnlyDirectoryFailsOnTheTemporaryFile) {
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  const std::string file = (locked / "settings.json").string();
  write_bytes(file, "{}");
  if (!make_immutable(locked))
    GTEST_SKIP() << "the immutable attribute is not available here";
  auto r = write_client_config(file, "k", "s", entry);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io " + temporary_config_path(file) + ": Operation not permitted");
  EXPECT_EQ(read_bytes(file), "{}");
}

// Once the merged text is in the temporary sibling, the rename onto the immutable file fails. The
// file keeps its content and the temporary file stays behind.
TEST_F(ConfigFiles, FailedRenameLeavesTheTemporaryFileUntilTheNextWrite) {
  const std::string file = path("settings.json");
  write_bytes(file, "{}");
  if (!make_immutable(file))
    GTEST_SKIP() << "the immutable attribute is not available here";
  auto r = write_client_config(file, "k", "s", entry);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io " + file + ": Operation not permitted");
  EXPECT_EQ(read_bytes(file), "{}");
  const std::string tmp = temporary_config_path(file);
  ASSERT_TRUE(fs::exists(tmp));
  // The leftover temporary file already holds the merged key.
  EXPECT_TRUE(parse(read_bytes(tmp)).find("k") != nullptr);

  ASSERT_TRUE(set_immutable(file, false));
  // After the attribute is cleared, the next write replaces the stale temporary file, renames it
  // into place and leaves no sibling behind.
  r = write_client_config(file, "k", "s", entry);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(parse(read_bytes(file)), parse(R"({"k":{"s":)" + json::write_value(entry) + "}}"));
}

// ---- whole recipes -----------------------------------------------------------------------

class Recipes : public ConfigFiles {
protected:
  // Builds a recipe from the given entry and clients text. A decode failure records a failure and
  // returns a default recipe.
  records::ConnectRecipe recipe(const std::string& entry_json, const std::string& clients_json) {
    auto r =
        json::from_text<records::ConnectRecipe>(R"({"profile_id":"p","server_name":"vt","entry":)" +
                                                entry_json + R"(,"clients":)" + clients_json + "}");
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : records::ConnectRecipe{};
  }
  // A target object; `format` is left out when it is null.
  std::string target(const std::string& id, const std::string& config_path,
                     const char* format = nullptr, const std::string& merge_key = "mcpServers",
                     const std::string& server = "vantrel") {
    std::string t = R"({"id":")" + id + R"(","label":"L","config_path":)" +
                    json::write_value(Value(config_path)) + R"(,"merge_key":")" + merge_key +
                    R"(","server_name":")" + server + "\"";
    if (format != nullptr)
      t += R"(,"format":")" + std::string(format) + "\"";
    return t + "}";
  }
  // Renders either the result rows as JSON or "error: " followed by the error text, so one string
  // comparison covers both outcomes.
  static std::string
  rows(const Result<std::vector<records::ConnectClientResult>, app::ConnectRecipeError>& r) {
    return r ? json::to_text(*r) : "error: " + r.error().display();
  }
};

// The entry must be an object before any target is handled. A null entry with one target creates
// no file, and an object entry with no clients gives an empty list.
TEST_F(Recipes, EntryMustBeAnObjectBeforeAnyTarget) {
  EXPECT_EQ(rows(apply_connect_recipe(recipe("[1]", "[]"))),
            "error: invalid recipe: recipe.entry must be a JSON object");
  EXPECT_EQ(rows(apply_connect_recipe(recipe("null", "[" + target("a", path("a.json")) + "]"))),
            "error: invalid recipe: recipe.entry must be a JSON object");
  EXPECT_FALSE(fs::exists(path("a.json")));
  EXPECT_EQ(rows(apply_connect_recipe(recipe("{}", "[]"))), "[]");
}

// Format matching is case-sensitive, so "JSON" is skipped. An absent format counts as json.
// Skipped rows echo the path exactly as given, untrimmed and unchecked, while written rows show
// the trimmed path.
TEST_F(Recipes, OtherFormatsAreSkippedWithoutLookingAtTheirPath) {
  const std::string padded = "  " + path("p/x.json") + " ";
  const auto r = apply_connect_recipe(
      recipe(R"({"u":1})", "[" + target("up", path("up.json"), "JSON") + "," +
                               target("ya", "", "yaml") + "," + target("dd", "../..", "toml") +
                               "," + target("sp", padded, "yaml") + "," + target("nf", padded) +
                               "," + target("js", path("js.json"), "json") + "]"));
  EXPECT_EQ(
      rows(r),
      R"([{"client_id":"up","config_path":")" + path("up.json") +
          R"(","status":"skipped","detail":"format JSON not supported by Desktop yet"},)"
          R"({"client_id":"ya","config_path":"","status":"skipped","detail":"format yaml not supported by Desktop yet"},)"
          R"({"client_id":"dd","config_path":"../..","status":"skipped","detail":"format toml not supported by Desktop yet"},)"
          R"({"client_id":"sp","config_path":")" +
          padded +
          R"(","status":"skipped","detail":"format yaml not supported by Desktop yet"},)"
          R"({"client_id":"nf","config_path":")" +
          path("p/x.json") + R"(","status":"written"},)" + R"({"client_id":"js","config_path":")" +
          path("js.json") + R"(","status":"written"}])");
  EXPECT_FALSE(fs::exists(path("up.json")));
  EXPECT_EQ(parse(read_bytes(path("p/x.json"))), parse(R"({"mcpServers":{"vantrel":{"u":1}}})"));
}

// The first error ends the apply and the result has no rows. Files written before it stay, and no
// later target is touched.
TEST_F(Recipes, FirstErrorEndsTheApplyAndKeepsEarlierFiles) {
  const auto r =
      apply_connect_recipe(recipe(R"({"u":1})", "[" + target("one", path("one/a.json")) + "," +
                                                    target("two", path("my..config.json")) + "," +
                                                    target("three", path("three/c.json")) + "]"));
  EXPECT_EQ(rows(r), "error: path refused: path must not contain ..");
  EXPECT_TRUE(fs::exists(path("one/a.json")));
  EXPECT_FALSE(fs::exists(path("three")));

  EXPECT_EQ(rows(apply_connect_recipe(recipe(R"({"u":1})", "[" + target("e", " ") + "]"))),
            "error: path refused: empty config path");
  // An empty format is not skipped: this target reaches the merge-key check and fails there.
  EXPECT_EQ(rows(apply_connect_recipe(
                recipe(R"({"u":1})", "[" + target("m", path("m.json"), "", "") + "]"))),
            "error: invalid recipe: merge_key and server_name required");
}

// Two targets share one file and key, so the second finds the first's entry within the same run.
// The third target uses another key and server in its own file.
TEST_F(Recipes, ApplyingTwiceFindsEveryEntryInPlace) {
  const std::string clients = "[" + target("a", path("a.json")) + "," +
                              target("b", path("a.json")) + "," +
                              target("c", path("c.json"), nullptr, "servers", "other") + "]";
  const auto first = apply_connect_recipe(recipe(R"({"u":1})", clients));
  EXPECT_EQ(rows(first),
            R"([{"client_id":"a","config_path":")" + path("a.json") +
                R"(","status":"written"},{"client_id":"b","config_path":")" + path("a.json") +
                R"(","status":"already_registered"},{"client_id":"c","config_path":")" +
                path("c.json") + R"(","status":"written"}])");
  const std::string a = read_bytes(path("a.json"));
  const auto second = apply_connect_recipe(recipe(R"({"u":1})", clients));
  ASSERT_TRUE(second.ok());
  // A second apply with the same recipe changes nothing, and the file's bytes stay identical.
  for (const auto& row : *second)
    EXPECT_EQ(row.status, "already_registered") << row.client_id;
  EXPECT_EQ(read_bytes(path("a.json")), a);

  // 1.0 is not 1: the entry is replaced.
  const auto third = apply_connect_recipe(recipe(R"({"u":1.0})", clients));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ((*third)[0].status, "written");
  EXPECT_EQ(parse(read_bytes(path("a.json"))), parse(R"({"mcpServers":{"vantrel":{"u":1.0}}})"));
}

} // namespace
} // namespace vt
