// The headless backend as the tray and toast tests will use it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/headless/headless_shell.hpp"

namespace vt {
namespace {

using namespace shell;
using headless::HeadlessApp;

TEST(HeadlessShell, WindowsKeepTheirStateAndCloseCanBePrevented) {
  auto app = HeadlessApp::create();
  app->set_monitors(Monitor{"p", {0, 0}, {1920, 1080}, 1.5}, {});
  WindowOptions s;
  s.label = "approval-toast";
  s.visible = false;
  s.focused = false;
  auto made = app->create_window(s);
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(app->create_window(s).ok()); // one window per label
  auto w = app->window("approval-toast");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->set_inner_size({400, 340}).ok());
  EXPECT_EQ(w->inner_size().value(), (PhysicalSize{600, 510}));
  ASSERT_TRUE(w->set_position({1296, 474}).ok());
  ASSERT_TRUE(w->show().ok());
  auto st = app->window_state("approval-toast");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->visible);
  EXPECT_FALSE(st->focused);
  EXPECT_EQ(st->position, (PhysicalPosition{1296, 474}));

  std::vector<WindowEvent::Kind> seen;
  w->on_event([&](WindowEvent& e) {
    seen.push_back(e.kind());
    if (e.kind() == WindowEvent::Kind::CloseRequested) {
      e.prevent_close();
      (void)w->hide();
    }
  });
  EXPECT_FALSE(app->request_close("approval-toast"));
  EXPECT_FALSE(app->window_state("approval-toast")->visible);

  app->failures().window_ops = "gone";
  EXPECT_EQ(w->show().error(), "gone");
}

TEST(HeadlessShell, TrayRecordsChangesAndFiresHandlers) {
  auto app = HeadlessApp::create();
  std::vector<std::string> picked;
  int clicks = 0;
  TraySettings t;
  t.id = "vantrel-desktop-tray";
  t.tooltip = "first";
  t.menu = app->create_menu({MenuItem::entry("quit", "Quit")}).value();
  t.on_menu_event = [&](App&, const std::string& id) { picked.push_back(id); };
  t.on_icon_event = [&](App&, const TrayIconEvent&) { ++clicks; };
  ASSERT_TRUE(app->create_tray(std::move(t)).ok());

  auto tray = app->tray_by_id("vantrel-desktop-tray");
  ASSERT_TRUE(tray);
  EXPECT_FALSE(app->tray_by_id("other"));
  ASSERT_TRUE(tray->set_tooltip("second").ok());
  app->failures().set_menu = "menu broke";
  EXPECT_EQ(tray->set_menu(Menu{}).error(), "menu broke");
  auto st = app->tray_state("vantrel-desktop-tray");
  EXPECT_EQ(st->settings.tooltip, "second");
  EXPECT_EQ(st->settings.menu.items.size(), 1u);
  EXPECT_EQ(st->menu_changes, 0u);

  EXPECT_TRUE(app->fire_tray_menu_event("vantrel-desktop-tray", "quit"));
  EXPECT_TRUE(app->fire_tray_icon_event("vantrel-desktop-tray", TrayIconEvent{}));
  EXPECT_EQ(picked, std::vector<std::string>{"quit"});
  EXPECT_EQ(clicks, 1);

  ASSERT_TRUE(app->emit_to("approval-toast", "approval-toast-payload", json::Value(1)).ok());
  auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target_label, std::optional<std::string>("approval-toast"));
}

} // namespace
} // namespace vt
