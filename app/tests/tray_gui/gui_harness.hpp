#pragma once
// What the GTK tray and toast tests share: the real shell with the real dispatcher and
// application context, the test pages on the front-end address (127.0.0.1:1421), and helpers
// that wait, run tools and look at windows.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_server.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "x_query.hpp"

namespace vt::shell::gtk {

// What the page records when "approve" is chosen on the first pending item the tests set.
inline constexpr std::string_view kApproveFirstVerdict =
    R"([{"event":"tray-verdict","payload":{"requestId":"req-1","payloadHash":"ph-1",)"
    R"("hostInstance":"host-1","profileId":"prof-1","nonce":"n-1",)"
    R"("decision":"approved","remember":false,"quietMinutes":15,"plugin":"files",)"
    R"("tool":"delete"}}])";

inline constexpr int kFrontendPort = 1421;
inline constexpr auto kPageTime = std::chrono::seconds(30);
inline constexpr auto kStepTime = std::chrono::seconds(10);

// Polls `done` every 50 ms for at most `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The test pages on the front-end address, with the index page's mode filled in, and what
// they posted back.
struct TestPages {
  vt::testing::Reports reports;
  vt::testing::PageServer server;

  explicit TestPages(const std::string& mode);
  bool start();
  std::string report(const std::string& name) { return reports.report(name); }
  bool reached(const std::string& stage) { return reports.reached(stage); }
  // The stages reached, for a failure message (an "error ..." stage says what went wrong).
  std::string stages();
};

// Runs a command to its end; answers its standard output, or nothing when it failed.
std::optional<std::string> run_tool(std::vector<std::string> argv);

bool visible(App& app, std::string_view label);
std::optional<XWindowFacts> x_facts(App& app, std::string_view label);
// The X window of a shell window (0 when it has none).
unsigned long x_window_of(App& app, std::string_view label);
// What the window manager says of the window.
WmView wm_view_of(App& app, std::string_view label);
// Whether GDK reports the window iconified.
bool minimized(App& app, std::string_view label);
// The window is still reachable: on screen, or minimised where the taskbar shows it.
bool reachable(App& app, std::string_view label);
// A window manager's close request for the window.
bool send_close_request(App& app, std::string_view label);
bool screenshot(const std::string& name);

// Runs the shell with the given set-up step; `drive` runs on its own thread while the event
// loop runs and ends the application when it is done (or runs out of time).
Result<int> run_shell(const std::function<Status(App&)>& setup,
                      const std::function<void(App&)>& drive);

} // namespace vt::shell::gtk
