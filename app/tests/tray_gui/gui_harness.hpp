#pragma once
// What the GTK tray and toast tests add to the shared harness: the tray test pages in a chosen
// mode, and helpers that look at windows.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_harness.hpp"
#include "x_query.hpp"

namespace vt::shell::gtk {

// What the page records when "approve" is chosen on the first pending item the tests set.
inline constexpr std::string_view kApproveFirstVerdict =
    R"([{"event":"tray-verdict","payload":{"requestId":"req-1","payloadHash":"ph-1",)"
    R"("hostInstance":"host-1","profileId":"prof-1","nonce":"n-1",)"
    R"("decision":"approved","remember":false,"quietMinutes":15,"plugin":"files",)"
    R"("tool":"delete"}}])";

// Hang guards: for a page to load and report, and for one step of the app or a tray host.
inline const std::chrono::milliseconds kPageTime = vt::test::scaled(std::chrono::seconds(30));
inline const std::chrono::milliseconds kStepTime = vt::test::scaled(std::chrono::seconds(10));

// The tray test pages on the front-end address, with the index page's mode filled in.
struct TestPages : FrontEnd {
  explicit TestPages(const std::string& mode);
};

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
// A picture of the screen under the tests' output folder.
bool screenshot(const std::string& name);

// Whether a tray host shows the app's item, as the app counts it.
bool tray_shown(App& app);

// A directory for a test's files, removed at the end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs the shell with the system's opener and notifications and the given set-up step; `drive`
// runs on its own thread while the event loop runs and ends the application when it is done.
Result<int> run_shell(const std::function<Status(App&)>& setup,
                      const std::function<void(App&)>& drive);

} // namespace vt::shell::gtk
