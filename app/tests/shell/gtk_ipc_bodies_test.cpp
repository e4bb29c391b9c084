// Request bodies through the real GTK backend: a refused call's body is never read, however
// large; an admitted one is held to the size limit, and one the page holds as a Blob gets what
// its bytes would.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gtk_harness.hpp"
#include "shell/gtk/ipc_calls.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

// The page posts after every step; a hang guard for the time between two posts.
constexpr auto kQuiet = std::chrono::seconds(120);
// The refused frame's body: far more than this process would notice by chance.
constexpr std::size_t kBigBody = std::size_t{256} * 1024 * 1024;

using vt::testing::PageServer;

// A line of this process's /proc status ("VmRSS", "VmHWM") in KiB, or -1.
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Per refused body: the resident size before it and the peak up to its answer.
struct Measures {
  std::vector<std::pair<long, long>> rss_and_peak_kib;
  bool peak_reset = true;
};

std::string text_of(const json::Value* v) { return v != nullptr ? json::write_value(*v) : "?"; }

TEST(GtkShellIpcBodies, RefusedBodiesAreNeverReadAndAdmittedOnesAreLimited) {
  PageServer remote(std::string(SHELL_TEST_PAGES) + "/bodies/remote", nullptr);
  int remote_port = remote.start(0);
  ASSERT_GT(remote_port, 0);
  std::string remote_origin = "http://127.0.0.1:" + std::to_string(remote_port);
  FrontEnd pages(std::string(SHELL_TEST_PAGES) + "/bodies",
                 {{"@REMOTE@", remote_origin},
                  {"@LIMIT@", std::to_string(kMaxIpcBodyBytes)},
                  {"@BIG@", std::to_string(kBigBody)}});
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  Measures run;
  ShellRun how;
  // Two commands of the test's own around the refused frame's call: the first resets this
  // process's peak resident size, the second reads it.
  how.commands = [&run](Invoke& call) {
    if (call.command == "shell_test_arm") {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
      clear.close();
      run.peak_reset = run.peak_reset && static_cast<bool>(clear);
      run.rss_and_peak_kib.emplace_back(status_kib("VmRSS"), -1);
      call.responder.resolve("null");
      return true;
    }
    if (call.command == "shell_test_measure") {
      if (!run.rss_and_peak_kib.empty())
        run.rss_and_peak_kib.back().second = status_kib("VmHWM");
      call.responder.resolve("null");
      return true;
    }
    return false;
  };
  bool reported = false;
  auto code = run_shell(how, [&](App&) { reported = pages.wait_for_report("report", kQuiet); });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(reported) << "the page stopped (nothing posted for " << kQuiet.count()
                        << " s, times the runner's factor); stages: " << pages.stages();
  const std::string report = pages.report("report");
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok()) << report;
  const json::Value& r = parsed.value();
  SCOPED_TRACE(report.substr(0, 2000));
  EXPECT_EQ(text_of(r.find("failure")), "?");

  // Refused with today's answer, before the body's size was even looked at, and never read.
  // A Blob reaches the shell as a reference, so the process does not grow by any part of it;
  // a typed array the engine itself copies over (about twice its size here, before the
  // scheme handler runs), so reading it as well would show as a third and fourth copy.
  const std::string refused = R"({"body":"Command load_session not allowed by ACL","status":400})";
  EXPECT_EQ(text_of(r.find("blob")), refused);
  EXPECT_EQ(text_of(r.find("buffer")), refused);
  ASSERT_TRUE(run.peak_reset) << "/proc/self/clear_refs could not reset the peak";
  ASSERT_EQ(run.rss_and_peak_kib.size(), 2u);
  const long body_kib = static_cast<long>(kBigBody / 1024);
  const long bound_kib[] = {body_kib / 4, 3 * body_kib};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto [before, peak] = run.rss_and_peak_kib[i];
    ASSERT_GT(before, 0);
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak - before, bound_kib[i])
        << (i == 0 ? "blob" : "typed array") << ": the process grew by " << peak - before
        << " KiB around a refused body of " << body_kib << " KiB";
  }

  // Up to the limit a body reaches the dispatcher (its argument error says so); past it the
  // call is answered 413 and nothing runs.
  const std::string argument_error =
      R"({"body":"invalid args `origin` for command `tray_set_origin`: invalid type: )"
      R"(integer `5`, expected a string","status":400})";
  const std::string bytes_error =
      R"({"body":"invalid args `origin` for command `tray_set_origin`: command )"
      R"(tray_set_origin expected a value for key origin but the IPC call used a bytes )"
      R"(payload","status":400})";
  const std::string too_large =
      R"x({"body":"IPC request body too large (limit 16777216 bytes)","status":413})x";
  EXPECT_EQ(body_over_limit_text(kMaxIpcBodyBytes),
            "IPC request body too large (limit 16777216 bytes)");
  EXPECT_EQ(text_of(r.find("small")), argument_error);
  EXPECT_EQ(text_of(r.find("atLimit")), argument_error);
  EXPECT_EQ(text_of(r.find("overLimit")), too_large);
  EXPECT_EQ(text_of(r.find("bytesAtLimit")), bytes_error);
  EXPECT_EQ(text_of(r.find("bytesOverLimit")), too_large);

  // A Blob from the page or a frame of its own origin: the same answer as its bytes sent as
  // text or a typed array, up to the same limit (the engine's own reader of such a body ends
  // the process). A FormData holding one, which the engine cannot turn into bytes in the page
  // either, is refused there, as is a Blob sent through XMLHttpRequest.
  EXPECT_EQ(text_of(r.find("blobText")), argument_error);
  EXPECT_EQ(text_of(r.find("blobUntyped")), argument_error);
  EXPECT_EQ(text_of(r.find("blobBytes")), bytes_error);
  EXPECT_EQ(text_of(r.find("blobOverLimit")), too_large);
  EXPECT_EQ(text_of(r.find("request")), argument_error);
  EXPECT_EQ(text_of(r.find("localFrame")), argument_error);
  EXPECT_EQ(text_of(r.find("formData")),
            R"({"rejected":"TypeError: a FormData body holding a Blob or file cannot go to an )"
            R"(ipc:// address; send its bytes"})");
  EXPECT_EQ(text_of(r.find("requestFormData")),
            R"({"rejected":"InvalidStateError: Unable to read form data blob"})");
  EXPECT_EQ(text_of(r.find("xhrText")), argument_error);
  const std::string xhr_refusal =
      R"({"thrown":"TypeError: a Blob or file body cannot go to an ipc:// address through )"
      R"(XMLHttpRequest; send its bytes"})";
  EXPECT_EQ(text_of(r.find("xhrBlob")), xhr_refusal);
  EXPECT_EQ(text_of(r.find("xhrFormData")), xhr_refusal);
  EXPECT_EQ(text_of(r.find("afterwards")), R"({"body":null,"status":200})");
}

} // namespace
} // namespace vt::shell::gtk
