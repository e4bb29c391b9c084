// Request bodies through the real GTK backend: a refused call's body is never read, however
// large; an admitted one is held to the size limit, and one the page holds as a Blob gets what
// its bytes would.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "page_server.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/ipc_calls.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "signin/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

constexpr int kFrontendPort = 1421;
constexpr auto kDeadline = std::chrono::seconds(90);
// The refused frame's body: far more than this process would notice by chance.
constexpr std::size_t kBigBody = std::size_t{256} * 1024 * 1024;

using vt::testing::PageServer;
using vt::testing::Reports;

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

struct RunState {
  App* app = nullptr;
  Reports* reports = nullptr;
  std::chrono::steady_clock::time_point started;
  bool timed_out = false;
  // Per refused body: the resident size before it and the peak up to its answer.
  std::vector<std::pair<long, long>> rss_and_peak_kib;
  bool peak_reset = true;
};

gboolean poll(gpointer data) {
  auto& run = *static_cast<RunState*>(data);
  if (std::chrono::steady_clock::now() - run.started > kDeadline) {
    run.timed_out = true;
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  if (run.reports->report("report").empty())
    return G_SOURCE_CONTINUE;
  run.app->exit(0);
  return G_SOURCE_REMOVE;
}

std::string text_of(const json::Value* v) { return v != nullptr ? json::write_value(*v) : "?"; }

TEST(GtkShellIpcBodies, RefusedBodiesAreNeverReadAndAdmittedOnesAreLimited) {
  Reports reports;
  PageServer remote(std::string(SHELL_TEST_PAGES) + "/bodies/remote", nullptr);
  int remote_port = remote.start(0);
  ASSERT_GT(remote_port, 0);
  std::string remote_origin = "http://127.0.0.1:" + std::to_string(remote_port);
  PageServer frontend(std::string(SHELL_TEST_PAGES) + "/bodies", &reports,
                      {{"@REMOTE@", remote_origin},
                       {"@LIMIT@", std::to_string(kMaxIpcBodyBytes)},
                       {"@BIG@", std::to_string(kBigBody)}});
  ASSERT_EQ(frontend.start(kFrontendPort), kFrontendPort) << "127.0.0.1:1421 is taken";

  auto context = config::app_context(config::FrontendAssets{});
  ASSERT_TRUE(context.ok());

  RunState run;
  run.reports = &reports;
  auto builder = make_gtk_builder();
  builder->manage<app::AppState>();
  builder->manage<toast::ApprovalToastState>();
  builder->setup([&run](App& app) -> Status {
    run.app = &app;
    run.started = std::chrono::steady_clock::now();
    g_timeout_add(50, poll, &run);
    return {};
  });
  // The real dispatcher, plus two commands of the test's own around the refused frame's call:
  // the first resets this process's peak resident size, the second reads it.
  builder->invoke_handler([&run](Invoke& call) {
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
    return app::invoke_handler(call);
  });
  auto code = builder->run(std::move(context).value());

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_FALSE(run.timed_out) << "the page did not report within 90 s";
  const std::string report = reports.report("report");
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
