// The order of a page's calls through the real GTK backend: bursts of small calls, each
// followed by a large call (several reads, up to the size limit) and a small one, none awaited,
// reach the command handler in the order the page sent them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "page_server.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "signin/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

constexpr int kFrontendPort = 1421;
constexpr auto kDeadline = std::chrono::seconds(150);

using vt::testing::PageServer;
using vt::testing::Reports;

struct RunState {
  App* app = nullptr;
  Reports* reports = nullptr;
  std::chrono::steady_clock::time_point started;
  bool timed_out = false;
  std::vector<std::int64_t> seen; // the calls' numbers, as the handler got them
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

// The number a call carries: "seq" of its JSON arguments, or its first eight bytes as digits.
std::int64_t number_of(const InvokeArgs& args) {
  if (const auto* bytes = std::get_if<RawBytes>(&args)) {
    if (bytes->size() < 8)
      return -1;
    return std::stoll(std::string(bytes->begin(), bytes->begin() + 8));
  }
  const json::Value* seq = std::get<json::Value>(args).find("seq");
  if (seq == nullptr || seq->kind() != json::Kind::Unsigned)
    return -1;
  return static_cast<std::int64_t>(seq->as_unsigned());
}

TEST(GtkShellIpcOrder, APagesCallsRunInTheOrderSentWhateverTheirSizes) {
  Reports reports;
  PageServer frontend(std::string(SHELL_TEST_PAGES) + "/order", &reports,
                      {{"@LIMIT@", std::to_string(kMaxIpcBodyBytes)}});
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
  builder->invoke_handler([&run](Invoke& call) {
    if (call.command != "shell_test_seq")
      return app::invoke_handler(call);
    run.seen.push_back(number_of(call.args));
    call.responder.resolve("null");
    return true;
  });
  auto code = builder->run(std::move(context).value());

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_FALSE(run.timed_out) << "the page did not report within 150 s";
  const std::string report = reports.report("report");
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok()) << report;
  const json::Value& r = parsed.value();
  SCOPED_TRACE(report.substr(0, 2000));
  ASSERT_EQ(r.find("failure"), nullptr);
  ASSERT_NE(r.find("failures"), nullptr);
  EXPECT_EQ(json::write_value(*r.find("failures")), "[]");
  ASSERT_NE(r.find("sent"), nullptr);
  const std::uint64_t sent = r.find("sent")->as_unsigned();
  // Five sizes (one of them as raw bytes), ten rounds each, 22 calls a round.
  ASSERT_EQ(sent, 5u * 10u * 22u);

  // Every call once, in the order sent: the first one out of place, if any, says where.
  ASSERT_EQ(run.seen.size(), sent);
  for (std::size_t i = 0; i < run.seen.size(); ++i)
    ASSERT_EQ(run.seen[i], static_cast<std::int64_t>(i + 1)) << "call " << i + 1 << " of " << sent;
}

} // namespace
} // namespace vt::shell::gtk
