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

#include "gtk_harness.hpp"
#include "shell/gtk/ipc_scheme.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

// The page posts after every round; a hang guard for the time between two posts.
constexpr auto kQuiet = std::chrono::seconds(120);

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
  FrontEnd pages(std::string(SHELL_TEST_PAGES) + "/order",
                 {{"@LIMIT@", std::to_string(kMaxIpcBodyBytes)}});
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  std::vector<std::int64_t> seen; // the calls' numbers, as the handler got them
  ShellRun how;
  how.commands = [&seen](Invoke& call) {
    if (call.command != "shell_test_seq")
      return false;
    seen.push_back(number_of(call.args));
    call.responder.resolve("null");
    return true;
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
  ASSERT_EQ(r.find("failure"), nullptr);
  ASSERT_NE(r.find("failures"), nullptr);
  EXPECT_EQ(json::write_value(*r.find("failures")), "[]");
  ASSERT_NE(r.find("sent"), nullptr);
  const std::uint64_t sent = r.find("sent")->as_unsigned();
  // Five sizes (one of them as raw bytes), ten rounds each, 22 calls a round.
  ASSERT_EQ(sent, 5u * 10u * 22u);

  // Every call once, in the order sent: the first one out of place, if any, says where.
  ASSERT_EQ(seen.size(), sent);
  for (std::size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(seen[i], static_cast<std::int64_t>(i + 1)) << "call " << i + 1 << " of " << sent;
}

} // namespace
} // namespace vt::shell::gtk
