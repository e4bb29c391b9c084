// The tray where no XEmbed tray runs, with the real GTK backend under Xvfb and a private
// D-Bus session: a StatusNotifierItem shown by a watcher and host of the test's own
// (sni_host.py), and no tray host at all, where closing the main window minimizes it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include "gui_harness.hpp"
#include "sni_host_client.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_setup.hpp"
#include "json/value.hpp"

namespace vt::shell::gtk {
namespace {

// Long enough that the refresh thread never wakes up during a test: the test runs the passes.
constexpr std::chrono::hours kNoRefresh{24};

std::vector<std::string> strings(const json::Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array())
    return out;
  for (const auto& v : array->as_array())
    out.push_back(v.is_string() ? v.as_string() : "?");
  return out;
}

std::string text_at(const json::Value& answer, const char* object, const char* key) {
  const json::Value* o = answer.find(object);
  const json::Value* v = o != nullptr ? o->find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const std::vector<std::string> kEmptyMenu = {
    "Open Vantrel Desktop",
    "Open Approvals",
    "----",
    "No pending approvals (disabled)",
    "----",
    "Quit",
};

const std::vector<std::string> kTwoRequests = {
    "Open Vantrel Desktop",
    "Open Approvals",
    "----",
    "[WRITE] files · delete",
    "  Delete the old reports (disabled)",
    "  ----",
    "  Approve with Vantrel",
    "  Deny",
    "[READ] mail_box · send_all",
    "  Send the q3_report (disabled)",
    "  ----",
    "  Approve with Vantrel",
    "  Deny",
    "----",
    "Quit",
};

TEST(GtkSni, ItemRegistersMenuFollowsRefreshEntriesReachTheActions) {
  // The icon file goes under the runtime folder: a fresh one, to look at its modes.
  std::string runtime = (std::filesystem::temp_directory_path() / "vt-sni-XXXXXX").string();
  ASSERT_NE(mkdtemp(runtime.data()), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  SniHost host;
  ASSERT_TRUE(host.start()) << "the watcher did not start: " << host.last_error();
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  struct Seen {
    std::optional<json::Value> item, props, first, before_refresh, after, props_after;
    bool page_ready = false, refreshed = false;
    std::string verdicts;
    bool hidden_by_close = false, shown_by_show = false, shown_by_approvals = false;
    bool quit_ended_loop = false;
    std::string error;
  } seen;
  auto outline = [&] {
    auto layout = host.ask("layout");
    return layout ? strings(layout->find("outline")) : std::vector<std::string>{};
  };

  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        seen.item = host.ask("item 20", std::chrono::seconds(25));
        if (!seen.item) {
          seen.error = host.last_error();
          return;
        }
        seen.props = host.ask("props");
        seen.first = host.ask("layout");
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        // The pushed list reaches the item only with the next refresh.
        seen.before_refresh = host.ask("layout");
        tray::tray_refresh_pass(app);
        seen.refreshed = wait_until([&] { return outline() == kTwoRequests; }, kStepTime);
        seen.after = host.ask("layout");
        seen.props_after = host.ask("props");
        if (!seen.refreshed)
          return;

        host.ask("click [WRITE] files · delete/Approve with Vantrel");
        wait_until([&] { return !pages.report("main-events").empty(); }, kStepTime);
        seen.verdicts = pages.report("main-events");

        // The host shows the item, so closing hides the window; the menu brings it back.
        seen.hidden_by_close = send_close_request(app, "main") &&
                               wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host.ask("click Open Vantrel Desktop");
        seen.shown_by_show = wait_until([&] { return visible(app, "main"); }, kStepTime);
        send_close_request(app, "main");
        wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host.ask("click Open Approvals");
        seen.shown_by_approvals = wait_until([&] { return visible(app, "main"); }, kStepTime);

        host.ask("click Quit");
        seen.quit_ended_loop =
            wait_until([&] { return !app.run_on_main_thread([] {}).ok(); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  ASSERT_TRUE(seen.item.has_value()) << "no item registered: " << seen.error;
  ASSERT_TRUE(seen.props.has_value()) << host.last_error();
  EXPECT_EQ(text_at(*seen.props, "props", "Id"), "vantrel-desktop-tray");
  EXPECT_EQ(text_at(*seen.props, "props", "Status"), "Active");
  EXPECT_EQ(text_at(*seen.props, "props", "Title"), "Vantrel Desktop · no pending approvals");

  // The default window icon, written once to a private file that the item names.
  std::string folder = runtime + "/vantrel-desktop";
  std::string file = folder + "/vantrel-desktop-tray.png";
  EXPECT_EQ(text_at(*seen.props, "props", "IconThemePath"), folder);
  EXPECT_EQ(text_at(*seen.props, "props", "IconName"), "vantrel-desktop-tray");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(icon, nullptr) << "the icon file is no image";
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  g_object_unref(icon);

  ASSERT_TRUE(seen.first.has_value()) << host.last_error();
  EXPECT_EQ(strings(seen.first->find("outline")), kEmptyMenu);
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.before_refresh.has_value());
  EXPECT_EQ(strings(seen.before_refresh->find("outline")), kEmptyMenu);
  ASSERT_TRUE(seen.after.has_value());
  EXPECT_EQ(strings(seen.after->find("outline")), kTwoRequests);
  ASSERT_TRUE(seen.refreshed);
  EXPECT_NE(seen.after->find("revision")->as_unsigned(),
            seen.first->find("revision")->as_unsigned());
  ASSERT_TRUE(seen.props_after.has_value());
  EXPECT_EQ(text_at(*seen.props_after, "props", "Title"), "Vantrel Desktop · 2 pending approvals");

  EXPECT_EQ(seen.verdicts,
            kApproveFirstVerdict);
  EXPECT_TRUE(seen.hidden_by_close);
  EXPECT_TRUE(seen.shown_by_show);
  EXPECT_TRUE(seen.shown_by_approvals);
  EXPECT_TRUE(seen.quit_ended_loop) << "Quit did not end the event loop";
  std::filesystem::remove_all(runtime);
}

TEST(GtkNoTrayHost, ClosingMainMinimizesItAndItCanBeShownAgain) {
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  Iconifier wm;
  ASSERT_TRUE(wm.start()) << "no X display";

  struct Seen {
    bool setup_ok = false, page_ready = false, tray_exists = false, tray_shown = true;
    bool close_asked_iconify = false, minimized = false, still_visible = false;
    bool still_viewable = true, alive_after_close = false;
    bool shown_again = false, restored = false, viewable_again = false;
    bool second_close_minimized = false;
  } seen;

  auto code = run_shell(
      [&](App& app) {
        Status s = tray::setup_tray(app, kNoRefresh);
        seen.setup_ok = s.ok();
        return s;
      },
      [&](App& app) {
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        auto tray = app.tray_by_id(tray::kTrayId);
        seen.tray_exists = tray != nullptr;
        seen.tray_shown = tray && tray->shown_by_host();
        unsigned long xid = x_window_of(app, "main");

        seen.close_asked_iconify =
            send_close_request(app, "main") &&
            wait_until([&] { return wm.requested().count(xid) != 0; }, kStepTime);
        seen.minimized = wait_until([&] { return minimized(app, "main"); }, kStepTime);
        seen.still_visible = visible(app, "main");
        auto facts = x_facts(app, "main");
        seen.still_viewable = facts && facts->viewable;
        seen.alive_after_close = app.window("main") != nullptr;

        // As the taskbar or the menu's "show" would.
        tray::show_main_window(app);
        seen.restored = wait_until([&] { return !minimized(app, "main"); }, kStepTime);
        seen.shown_again = visible(app, "main");
        seen.viewable_again = wait_until(
            [&] {
              auto f = x_facts(app, "main");
              return f && f->viewable;
            },
            kStepTime);

        send_close_request(app, "main");
        seen.second_close_minimized = wait_until([&] { return minimized(app, "main"); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  EXPECT_TRUE(seen.setup_ok) << "the tray is set up without a host";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  EXPECT_TRUE(seen.tray_exists);
  EXPECT_FALSE(seen.tray_shown);
  EXPECT_TRUE(seen.close_asked_iconify) << "closing did not ask to minimize the window";
  EXPECT_TRUE(seen.minimized);
  EXPECT_TRUE(seen.still_visible) << "the window was hidden";
  EXPECT_FALSE(seen.still_viewable) << "the stand-in window manager did not minimize it";
  EXPECT_TRUE(seen.alive_after_close);
  EXPECT_TRUE(seen.restored);
  EXPECT_TRUE(seen.shown_again);
  EXPECT_TRUE(seen.viewable_again);
  EXPECT_TRUE(seen.second_close_minimized);
}

} // namespace
} // namespace vt::shell::gtk
