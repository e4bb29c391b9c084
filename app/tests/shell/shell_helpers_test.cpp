// The pure parts of the GTK shell: which link clicks leave the web view, where a top-level load
// off the app's origin goes, the IPC address, body kind and body token, the path helpers, and
// the event hand-over script.

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "shell/gtk/link_policy.hpp"
#include "shell/gtk/paths.hpp"

namespace vt::shell::gtk {
namespace {

// In these cases a click leaves the web view only when it is made with button 1, carries the first
// flag, ctrl or shift, and the address scheme is http, https, mailto or tel, matched without
// regard to case; a plain click stays inside.
TEST(ShellHelpers, LinkClicksThatOpenInTheSystemHandler) {
  struct Case {
    LinkClick click;
    const char* uri;
    bool external;
  };
  const LinkClick blank{true, 1, false, false};
  const LinkClick ctrl{false, 1, true, false};
  const LinkClick shift{false, 1, false, true};
  const LinkClick plain{false, 1, false, false};
  const LinkClick middle_blank{true, 2, false, false};
  const LinkClick right_ctrl{false, 3, true, false};
  // Button 0 is refused even with the first flag set, as are buttons 2 and 3, so only button 1 can
  // open the system handler.
  const LinkClick scripted_blank{true, 0, false, false};
  // file, javascript and ftp addresses are refused whatever the modifiers, and a bare "https" with
  // no colon has no scheme at all.
  const Case cases[] = {
      {blank, "https://example.com/a", true},      {blank, "HTTP://example.com/", true},
      {ctrl, "mailto:someone@example.com", true},  {shift, "tel:+15551234", true},
      {plain, "https://example.com/", false},      {middle_blank, "https://example.com/", false},
      {right_ctrl, "https://example.com/", false}, {scripted_blank, "https://example.com/", false},
      {blank, "file:///etc/passwd", false},        {blank, "javascript:alert(1)", false},
      {ctrl, "ftp://example.com/", false},         {blank, "https", false},
  };
  // The uri is streamed into the failure message so that a failing row names itself.
  for (const auto& c : cases)
    EXPECT_EQ(opens_externally(c.click, c.uri), c.external) << c.uri;
}

TEST(ShellHelpers, WhereATopLevelLoadOffTheAppsOriginGoes) {
  // Parsed once and asserted, since every row dereferences it.
  const auto origin = config::Url::parse("http://127.0.0.1:1421/");
  ASSERT_TRUE(origin.ok());
  const struct {
    const char* uri;
    Departure where;
  } cases[] = {
      {"http://127.0.0.1:1421/index.html", Departure::Stay},
      {"HTTP://127.0.0.1:1421/second.html?a#b", Departure::Stay},
      {"http://127.0.0.1:1422/", Departure::Browser},
      {"http://localhost:1421/", Departure::Browser},
      {"http://127.0.0.1/", Departure::Browser},
      {"https://127.0.0.1:1421/", Departure::Browser},
      {"https://example.com/", Departure::Browser},
      {"http://user@127.0.0.1:1421/", Departure::Browser},
      {"file:///etc/passwd", Departure::Refuse},
      {"blob:http://127.0.0.1:1421/0f1e", Departure::Refuse},
      {"data:text/html,x", Departure::Refuse},
      {"about:blank", Departure::Refuse},
      {"", Departure::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(departure(c.uri, *origin), c.where) << c.uri;
}

// The command is the percent-decoded path after the leading slash, with query and fragment cut
// off; %3A becomes ':' and %7C '|'. A host other than localhost, an empty path, a truncated escape
// or a non-hex escape gives no command.
TEST(ShellHelpers, IpcAddressGivesTheDecodedCommand) {
  EXPECT_EQ(command_of_ipc_uri("ipc://localhost/list_pending"), "list_pending");
  EXPECT_EQ(command_of_ipc_uri("ipc://localhost/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(command_of_ipc_uri("ipc://localhost/plugin:window|show?x=1#f"), "plugin:window|show");
  EXPECT_EQ(command_of_ipc_uri("ipc://localhost/"), std::nullopt);
  EXPECT_EQ(command_of_ipc_uri("ipc://evil/list_pending"), std::nullopt);
  EXPECT_EQ(command_of_ipc_uri("ipc://localhost/bad%2"), std::nullopt);
  EXPECT_EQ(command_of_ipc_uri("ipc://localhost/bad%zz"), std::nullopt);
}

// The token that lets the scheme read a body: 16 random bytes, a new one for each app.
TEST(ShellHelpers, EachAppHasABodyTokenOfItsOwn) {
  // Empty frontend assets are enough to build a GtkApp for the token check.
  auto context = config::app_context(config::FrontendAssets{});
  ASSERT_TRUE(context.ok());
  auto make = [&] {
    return std::make_shared<GtkApp>(context.value(), std::make_shared<ManagedStates>(),
                                    GtkApp::Options{});
  };
  auto one = make();
  auto two = make();
  // 16 bytes are 128 bits, and 128 / 6 rounds up to 22 base64 characters with no padding.
  EXPECT_EQ(one->body_token().size(), 22u); // base64url of 16 bytes
  // Both apps come from the same context, so the tokens differ only through their random draw.
  EXPECT_NE(one->body_token(), two->body_token());
}

// The media type is compared without regard to case and up to the first ';', so parameters such as
// charset do not count; an empty type is not raw bytes.
TEST(ShellHelpers, OnlyOctetStreamBodiesAreRawBytes) {
  EXPECT_TRUE(is_octet_stream("application/octet-stream"));
  EXPECT_TRUE(is_octet_stream("Application/Octet-Stream; charset=binary"));
  EXPECT_FALSE(is_octet_stream("application/json"));
  EXPECT_FALSE(is_octet_stream("text/plain;charset=UTF-8"));
  EXPECT_FALSE(is_octet_stream(""));
}

TEST(ShellHelpers, LexicalPaths) {
  // "." segments vanish, ".." drops "b" and the doubled slash collapses; an empty path normalises
  // to ".".
  EXPECT_EQ(paths::normalize("/a/./b/../c//d"), "/a/c/d");
  EXPECT_EQ(paths::normalize(""), ".");
  EXPECT_EQ(paths::join({"/a", "b", "../c"}), "/a/c");
  // An absolute part discards everything joined before it.
  EXPECT_EQ(paths::join({"a", "/abs", "x"}), "/abs/x");
  // "/home/u" plus "x/" gives "/home/u/x", ".." takes it back to "/home/u", and "y/" ends at
  // "/home/u/y" with the trailing slash dropped.
  EXPECT_EQ(paths::resolve("/home/u", {"x/", "..", "y/"}), "/home/u/y");
  EXPECT_EQ(paths::dirname("/a/b/c.txt").value(), "/a/b");
  // The root and a bare name have no parent, so both give an error.
  EXPECT_FALSE(paths::dirname("/").ok());
  EXPECT_FALSE(paths::dirname("file").ok());
  EXPECT_EQ(paths::extname("/a/b/c.tar.gz").value(), "gz");
  // A name whose only dot is its first character has no extension.
  EXPECT_FALSE(paths::extname("/a/.profile").ok());
  EXPECT_EQ(paths::basename("/a/b/page.html", std::string_view(".html")).value(), "page");
  // The trailing slash is ignored, so the last segment is "b"; the root has no basename.
  EXPECT_EQ(paths::basename("/a/b/", std::nullopt).value(), "b");
  EXPECT_FALSE(paths::basename("/", std::nullopt).ok());
  EXPECT_TRUE(paths::is_absolute("/x"));
  EXPECT_FALSE(paths::is_absolute("x/y"));
}

// The base directory arrives as a raw number; the UserDirs fields supply the roots, and the
// identifier is appended for the app-specific directories.
TEST(ShellHelpers, BaseDirectories) {
  paths::UserDirs d;
  d.home = "/home/u";
  d.config = "/home/u/.config";
  d.data = "/home/u/.local/share";
  d.cache = "/home/u/.cache";
  d.identifier = "ca.vantrel.desktop";
  using paths::BaseDirectory;
  auto dir = [&](BaseDirectory b, std::optional<std::string_view> p = std::nullopt) {
    return paths::resolve_directory(static_cast<std::uint64_t>(b), p, d);
  };
  EXPECT_EQ(dir(BaseDirectory::AppConfig).value(), "/home/u/.config/ca.vantrel.desktop");
  // The log directory sits under the data root, not the config root, with "logs" after the
  // identifier.
  EXPECT_EQ(dir(BaseDirectory::AppLog).value(), "/home/u/.local/share/ca.vantrel.desktop/logs");
  EXPECT_EQ(dir(BaseDirectory::Home, "notes/a.txt").value(), "/home/u/notes/a.txt");
  // UserDirs leaves runtime unset, so that directory resolves to an error, not to a guessed path.
  EXPECT_EQ(dir(BaseDirectory::Runtime).error(), "the runtime directory is not available");
  // 0 and 24 fall outside the accepted codes and are reported with the number given.
  EXPECT_EQ(paths::resolve_directory(0, std::nullopt, d).error(), "unknown base directory 0");
  EXPECT_EQ(paths::resolve_directory(24, std::nullopt, d).error(), "unknown base directory 24");
}

TEST(ShellHelpers, EventHandOverScriptCarriesTheJsonTexts) {
  // The event and payload texts are spliced in as the JSON they already are, with no further
  // quoting, and the && guard makes the script do nothing when the page has no bridge object.
  EXPECT_EQ(event_delivery_script(7, "\"tray-verdict\"", 3, "{\"a\":1}"),
            "window.__VANTREL_IPC__&&window.__VANTREL_IPC__.__deliver(7,{event:\"tray-verdict\","
            "id:3,payload:{\"a\":1}});");
}

} // namespace
} // namespace vt::shell::gtk
