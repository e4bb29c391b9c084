#pragma once
// What the tests of the real GTK app share: the test front end on the front-end address
// (127.0.0.1:1421, the test's own in its network namespace), the app with the real dispatcher
// and application context, and waits on what the pages post and the windows do.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "page_server.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "wait_scale.hpp"

namespace vt::shell::gtk {

inline constexpr int kFrontendPort = 1421;

// Polls `done` every 50 ms for at most `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A folder of test pages served on the front-end address, and what the pages post back.
class FrontEnd {
public:
  explicit FrontEnd(std::string dir, std::map<std::string, std::string> substitutions = {});
  // Binds 127.0.0.1:1421.
  bool start();

  std::string report(const std::string& name) { return reports.report(name); }
  bool reached(const std::string& stage) { return reports.reached(stage); }
  // The stages reached, for a failure message (an "error ..." stage says what went wrong).
  std::string stages();
  // Waits for the report of that name; false when the pages posted nothing for `quiet` (a hang
  // guard, stretched by the runner's factor here).
  bool wait_for_report(const std::string& name, std::chrono::milliseconds quiet);
  // Waits for the stage the same way.
  bool wait_for_stage(const std::string& stage, std::chrono::milliseconds quiet);

  vt::testing::Reports reports;

private:
  vt::testing::PageServer server_;
};

// How the app runs: `setup` before the event loop starts (windows of the test's own); `commands`
// answers the test's own commands, or returns false to leave the call to the real dispatcher;
// `opener_and_notification` adds the system's URL opener and notifications.
struct ShellRun {
  std::function<Status(App&)> setup;
  std::function<bool(Invoke&)> commands;
  bool opener_and_notification = false;
};

// Runs the app; `drive` runs on its own thread while the event loop runs, and the app ends when
// it returns. Work on GTK objects goes through App::run_on_main_thread.
Result<int> run_shell(const ShellRun& how, const std::function<void(App&)>& drive);

// Runs a command to its end; answers its standard output, or nothing when it failed.
std::optional<std::string> run_tool(std::vector<std::string> argv);

// A picture of the whole screen in `path` (written next to it first, so that a reader never
// sees half of one); whether one was made.
bool screenshot_to(const std::string& path);

} // namespace vt::shell::gtk
