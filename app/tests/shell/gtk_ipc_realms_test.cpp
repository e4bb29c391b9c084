// IPC bodies of every kind from every realm of the front end's origin, through every sender,
// with the real GTK backend and dispatcher: each gets what its bytes get or a clear error, and
// none ends the application.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "gtk_harness.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

// The page posts once, at the end: a hang guard for all of it.
constexpr auto kQuiet = std::chrono::seconds(60);

// What a row gets: an answer as "<status> <body>", or what the sender threw or invoke gave.
std::string expected(const std::string& sender, const std::string& api, const std::string& kind) {
  const std::string args = "invalid args `origin` for command `tray_set_origin`: ";
  const std::string reached = "400 \"" + args + "invalid type: integer `5`, expected a string\"";
  const bool blob_like = kind == "blob" || kind == "file" || kind == "formData";
  const bool bytes = kind == "arrayBuffer" || kind == "typedArray";
  if (sender == "worker")
    return "400 " + json::write_value(json::Value(body_without_token_text()));
  if (api == "beacon")
    return "threw TypeError: Beacons can only be sent over HTTP(S)";
  if (api == "invoke")
    return "rejected \"" + args +
           (bytes ? "command tray_set_origin expected a value for key origin but the IPC call "
                    "used a bytes payload\""
                  : "command tray_set_origin missing required key origin\"");
  if (api == "fetch" && kind == "formData")
    return "threw TypeError: a FormData body holding a Blob or file cannot go to an ipc:// "
           "address; send its bytes";
  if (api == "xhr" && blob_like)
    return "threw TypeError: a Blob or file body cannot go to an ipc:// address through "
           "XMLHttpRequest; send its bytes";
  return reached;
}

// The rows of the table: sender realm / realm that made the body / sender / body kind.
std::map<std::string, std::string> table() {
  std::map<std::string, std::string> rows;
  const char* kinds[] = {"blob", "file", "formData", "request", "arrayBuffer", "typedArray"};
  for (const char* sender : {"page", "frame", "blank", "srcdoc", "blobFrame"}) {
    for (const char* maker : {"own", "other"}) {
      for (const std::string kind : kinds) {
        const std::string row = std::string(sender) + "/" + maker + "/";
        rows[row + "fetch/" + kind] = expected(sender, "fetch", kind);
        if (kind == "request")
          continue;
        rows[row + "xhr/" + kind] = expected(sender, "xhr", kind);
        rows[row + "beacon/" + kind] = expected(sender, "beacon", kind);
        if (std::string(sender) == "page")
          rows[row + "invoke/" + kind] = expected(sender, "invoke", kind);
      }
    }
  }
  for (const std::string kind : kinds) {
    rows["worker/own/fetch/" + kind] = expected("worker", "fetch", kind);
    if (kind != "request")
      rows["worker/own/xhr/" + kind] = expected("worker", "xhr", kind);
  }
  // A token the page sets itself: its frames' script puts the app's in its place; a worker's
  // goes as it is, and is refused.
  rows["page/own/fetch/typedArray+token"] = expected("page", "fetch", "typedArray");
  rows["worker/own/fetch/typedArray+token"] = expected("worker", "fetch", "typedArray");
  // A form post with a file from a frame: refused unread, and the frame shows the refusal.
  rows["frame/own/form/file"] = "loaded";
  rows["afterwards"] = "200 null";
  return rows;
}

TEST(GtkShellIpcRealms, EveryBodyKindFromEveryRealmAndSenderGetsItsAnswer) {
  FrontEnd pages(std::string(SHELL_TEST_PAGES) + "/realms");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  bool reported = false;
  auto code =
      run_shell(ShellRun{}, [&](App&) { reported = pages.wait_for_report("report", kQuiet); });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(reported) << "the page did not report within " << kQuiet.count()
                        << " s (times the runner's factor)";
  const std::string report = pages.report("report");
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok()) << report;
  const json::Value& got = parsed.value();
  ASSERT_EQ(got.find("failure"), nullptr) << json::write_value(*got.find("failure"));
  const auto rows = table();
  for (const auto& [row, want] : rows) {
    const json::Value* answer = got.find(row);
    ASSERT_NE(answer, nullptr) << row << " has no answer";
    EXPECT_EQ(answer->is_string() ? answer->as_string() : json::write_value(*answer), want) << row;
  }
  EXPECT_EQ(got.as_object().size(), rows.size());
}

} // namespace
} // namespace vt::shell::gtk
