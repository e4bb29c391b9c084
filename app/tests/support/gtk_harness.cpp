/*
 * Glue for the GTK tests: a front end whose page server records posts into its `Reports`, a
 * `run_shell` that builds the real app and drives it from a second thread, a polling wait, and
 * helpers that spawn tools and take screenshots. `FrontEnd` waits scale their quiet time by the
 * runner's factor before delegating to `Reports`. `run_shell` blocks until the driver has returned
 * and the loop has ended.
 */
#include "gtk_harness.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/app_state.hpp"

namespace vt::shell::gtk {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

// Checks once more after the deadline, so a condition met during the last sleep still counts; a
// 120 ms limit checks at about 0, 50, 100 and 150 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

FrontEnd::FrontEnd(std::string dir, std::map<std::string, std::string> substitutions)
    : server_(std::move(dir), &reports, std::move(substitutions)) {}

// `start` answers the bound port or -1, so any bind failure gives false.
bool FrontEnd::start() { return server_.start(kFrontendPort) == kFrontendPort; }

std::string FrontEnd::stages() {
  std::lock_guard<std::mutex> l(reports.mutex);
  std::string out;
  // Set order, so stages come sorted, joined as "a, b".
  for (const auto& s : reports.stages)
    out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool FrontEnd::wait_for_report(const std::string& name, std::chrono::milliseconds quiet) {
  return reports.wait_for_report(name, vt::test::scaled(quiet));
}

bool FrontEnd::wait_for_stage(const std::string& stage, std::chrono::milliseconds quiet) {
  return reports.wait([&] { return reports.stages.count(stage) != 0; }, vt::test::scaled(quiet));
}

Result<int> run_shell(const ShellRun& how, const std::function<void(App&)>& drive) {
  auto context = config::app_context(config::FrontendAssets{});
  if (!context)
    return err("context: " + context.error());
  std::thread driver;
  // The driver may still look at the application after the loop has ended.
  std::shared_ptr<App> keep;
  auto builder = make_gtk_builder();
  if (how.opener_and_notification) {
    builder->add_opener();
    builder->add_notification();
  }
  builder->manage<app::AppState>();
  builder->manage<toast::ApprovalToastState>();
  builder->setup([&](App& app) -> Status {
    if (how.setup) {
      if (auto s = how.setup(app); !s)
        return s;
    }
    keep = app.shared_from_this();
    // `drive` and `app` are captured by reference; both outlive the thread, which is joined before
    // `run_shell` returns.
    driver = std::thread([&drive, &app] {
      drive(app);
      // Ends the event loop so `builder->run` returns.
      app.exit(0);
    });
    return {};
  });
  builder->invoke_handler([&how](Invoke& call) {
    // The test's own commands come first; false falls through to the real dispatcher.
    if (how.commands && how.commands(call))
      return true;
    return app::invoke_handler(call);
  });
  auto code = builder->run(std::move(context).value());
  if (driver.joinable())
    driver.join();
  return code;
}

std::optional<std::string> run_tool(std::vector<std::string> argv) {
  std::vector<gchar*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  // `g_spawn_sync` needs a null-terminated argument array; the strings stay owned by `argv`.
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  gboolean ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                              &out, nullptr, &status, nullptr);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (!ran || !g_spawn_check_wait_status(status, nullptr))
    return std::nullopt;
  return text;
}

bool screenshot_to(const std::string& path) {
  // The process id keeps concurrent runs from writing the same partial file.
  const std::string part = path + "." + std::to_string(getpid()) + ".png";
  std::error_code ec;
  std::filesystem::remove(part, ec);
  const bool made = run_tool({"import", "-window", "root", part}).has_value() &&
                    std::filesystem::file_size(part, ec) > 0;
  if (made)
    std::filesystem::rename(part, path, ec);
  else
    std::filesystem::remove(part, ec);
  // A failed rename sets `ec`, so it counts as no screenshot.
  return made && !ec;
}

} // namespace vt::shell::gtk
