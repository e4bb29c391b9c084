// Tray set-up over the headless backend: the icon with its menu, tooltip and handlers,
// close-to-tray, the failure paths and one pass of the refresh thread.

#include <gtest/gtest.h>

#include <string>

#include "dispatch/setup.hpp"
#include "memory_store_fixture.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_setup.hpp"
#include "tray_fixture.hpp"

namespace vt::tray {
namespace {

using shell::TrayIconEvent;

// TrayTest supplies the headless app and the helpers these tests call unchanged.
class TraySetup : public TrayTest {};

TEST_F(TraySetup, CreatesTheTrayWithMenuTooltipAndIcon) {
  make_main();
  shell::Image icon{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  app->set_default_window_icon(icon);
  TRAY_PENDING_COUNT.store(4);
  tray_set_pending_items(parse_array(elements(2)));
  // The count is stored again after the push, so the tooltip shows 4 whatever the push does to it;
  // the menu still lists just the two pushed items.
  TRAY_PENDING_COUNT.store(4);
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());

  auto tray = app->tray_state(kTrayId);
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->settings.id, "vantrel-desktop-tray");
  EXPECT_EQ(tray->settings.tooltip, "Vantrel Desktop · 4 pending approvals");
  ASSERT_TRUE(tray->settings.icon.has_value());
  EXPECT_EQ(tray->settings.icon->rgba, icon.rgba);
  // Seven entries with the pending ones at 3 and 4 means three fixed entries come before the two
  // items and two come after.
  ASSERT_EQ(tray->settings.menu.items.size(), 7u);
  EXPECT_EQ(tray->settings.menu.items[3].id, "pend-0");
  EXPECT_EQ(tray->settings.menu.items[4].id, "pend-1");
}

// No make_main and no default window icon: set-up still succeeds and the tray has no icon.
TEST_F(TraySetup, NoDefaultIconStillMakesATray) {
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  auto tray = app->tray_state(kTrayId);
  ASSERT_TRUE(tray.has_value());
  EXPECT_FALSE(tray->settings.icon.has_value());
}

// Only a left-button release with Kind::Click shows the window; a press, other buttons, a double
// click and hover moves do not.
TEST_F(TraySetup, LeftReleaseShowsTheMainWindowOtherEventsDoNot) {
  make_main();
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  auto hide = [&] {
    app->update_window("main", [](auto& w) {
      w.visible = false;
      w.minimized = true;
      w.focused = false;
    });
  };
  hide();
  const TrayIconEvent ignored[] = {
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Down},
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, TrayIconEvent::ButtonState::Up},
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::ButtonState::Up},
      {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left,
       TrayIconEvent::ButtonState::Up},
      {TrayIconEvent::Kind::Enter, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up},
      {TrayIconEvent::Kind::Move, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up},
      {TrayIconEvent::Kind::Leave, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up},
  };
  // Each event must be delivered to the tray, so a false result is a delivery failure and not a
  // case of the event being ignored.
  for (const auto& e : ignored)
    ASSERT_TRUE(app->fire_tray_icon_event(kTrayId, e));
  EXPECT_FALSE(app->window_state("main")->visible);

  ASSERT_TRUE(
      app->fire_tray_icon_event(kTrayId, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                                          TrayIconEvent::ButtonState::Up}));
  auto w = app->window_state("main");
  // Showing restores all three states at once: visible, not minimized and focused.
  EXPECT_TRUE(w->visible && !w->minimized && w->focused);
}

TEST_F(TraySetup, ClosingTheMainWindowHidesIt) {
  make_main();
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  // A false result means the close was refused; the hook hides the window instead of letting it be
  // destroyed.
  EXPECT_FALSE(app->request_close("main"));
  auto w = app->window_state("main");
  ASSERT_TRUE(w.has_value()) << "the window is not destroyed";
  EXPECT_FALSE(w->visible);
  // A second close is also refused, so the hook stays in place after its first use.
  EXPECT_FALSE(app->request_close("main")) << "again";
}

TEST_F(TraySetup, WithoutATrayHostClosingMinimizesTheMainWindowInstead) {
  make_main();
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  // Whether a host shows the tray is asked at each close: hosts come and go.
  struct Case {
    bool host;
    bool visible, minimized;
  };
  // Host absent, present, absent: if the host were read only once at set-up, the third case would
  // behave like the first.
  const Case cases[] = {{false, true, true}, {true, false, false}, {false, true, true}};
  for (const auto& c : cases) {
    // Each case starts from the same visible, unminimized window so that only the host differs
    // between cases.
    app->update_window("main", [](auto& w) {
      w.visible = true;
      w.minimized = false;
    });
    app->set_tray_host(c.host);
    EXPECT_FALSE(app->request_close("main")) << "host " << c.host;
    auto w = app->window_state("main");
    ASSERT_TRUE(w.has_value()) << "the window is not destroyed";
    EXPECT_EQ(w->visible, c.visible) << "host " << c.host;
    EXPECT_EQ(w->minimized, c.minimized) << "host " << c.host;
  }

  // The menu's "show" brings a minimized window back.
  ASSERT_TRUE(app->fire_tray_menu_event(kTrayId, "show"));
  auto w = app->window_state("main");
  EXPECT_TRUE(w->visible && !w->minimized && w->focused);
}

// When the last host leaves, a hidden window would have no way back, so it reappears minimized; a
// window that was visible stays as it was.
TEST_F(TraySetup, TheLastHostLeavingBringsTheHiddenWindowBackMinimized) {
  make_main();
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  struct Case {
    bool visible_before; // when the host leaves
    bool visible, minimized;
  };
  const Case cases[] = {{false, true, true}, {true, true, false}};
  for (const auto& c : cases) {
    // A host is registered first so that the set_tray_host(false) below counts as a host leaving.
    app->set_tray_host(true);
    app->update_window("main", [&](auto& w) {
      w.visible = c.visible_before;
      w.minimized = false;
    });
    app->set_tray_host(false);
    auto w = app->window_state("main");
    EXPECT_EQ(w->visible, c.visible) << "visible before " << c.visible_before;
    EXPECT_EQ(w->minimized, c.minimized) << "visible before " << c.visible_before;
  }
  // A host coming leaves a hidden window hidden.
  app->update_window("main", [](auto& w) { w.visible = false; });
  app->set_tray_host(true);
  EXPECT_FALSE(app->window_state("main")->visible);
}

// Set-up without a main window still makes the tray.
TEST_F(TraySetup, WithoutAMainWindowTheTrayStillRuns) {
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  EXPECT_TRUE(app->tray_state(kTrayId).has_value());
  make_main();
  // The close hook is set only on a main window that exists at set-up, so a later one closes
  // normally and request_close answers true.
  EXPECT_TRUE(app->request_close("main")) << "no close hook on a window made later";
}

TEST_F(TraySetup, FailuresEndSetUpWithTheFrameworkError) {
  make_main();
  // A failed menu build stops set-up before the tray is made and passes the framework's message
  // through unchanged.
  app->failures().create_menu = "no menu for you";
  auto s = setup_tray(*app, kNoRefresh);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no menu for you");
  EXPECT_FALSE(app->tray_state(kTrayId).has_value());

  // Only one failure is armed at a time, so this run fails at the tray step itself.
  app->failures().create_menu.reset();
  app->failures().create_tray = "no tray host";
  s = setup_tray(*app, kNoRefresh);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no tray host");
  // No close hook is installed after a failed set-up.
  EXPECT_TRUE(app->request_close("main")) << "the framework's default close";

  // The commands still store their values without a tray.
  tray_set_pending_items(parse_array(elements(2)));
  // The pushed items are kept even though no tray shows them.
  EXPECT_EQ(copy_pending_items().size(), 2u);
}

// setup_app reads the store, so this fixture uses the in-memory store instead of the tray fixture.
class TraySetupHook : public testing::MemoryStoreTest {};

TEST_F(TraySetupHook, PrintsTheTrayFailureAndCarriesOn) {
  auto app = shell::headless::HeadlessApp::create();
  app->failures().create_tray = "no tray host";
  ::testing::internal::CaptureStderr();
  // setup_app reports the tray failure on standard error and still returns ok.
  auto s = app::setup_app(*app);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(err, "vantrel-desktop: tray setup failed (app continues): no tray host\n");
  // One read of the session key shows that the set-up steps after the tray still ran.
  EXPECT_EQ(store->reads_of(target("active-session-v1")), 1u) << "the session cache was loaded";
}

TEST_F(TraySetup, RefreshPassRewritesTooltipAndMenu) {
  // kNoRefresh starts no refresh thread, so tray_refresh_pass below applies each pushed change
  // itself.
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  // Pushed values do not reach the tray at once.
  TRAY_PENDING_COUNT.store(3);
  tray_set_pending_items(parse_array(elements(1)));
  TRAY_PENDING_COUNT.store(3);
  auto before = app->tray_state(kTrayId);
  EXPECT_EQ(before->settings.tooltip, "Vantrel Desktop · no pending approvals");
  EXPECT_EQ(before->settings.menu.items[3].id, "empty");

  // One pass takes both the stored count and the pushed items: the tooltip reads 3 and the first
  // pending entry replaces "empty", which counts as one menu change.
  tray_refresh_pass(*app);
  auto after = app->tray_state(kTrayId);
  EXPECT_EQ(after->settings.tooltip, "Vantrel Desktop · 3 pending approvals");
  EXPECT_EQ(after->settings.menu.items[3].id, "pend-0");
  EXPECT_EQ(after->menu_changes, 1u);

  // A pass replaces the menu even when nothing changed.
  tray_refresh_pass(*app);
  EXPECT_EQ(app->tray_state(kTrayId)->menu_changes, 2u);
}

TEST_F(TraySetup, RefreshPassDropsEveryError) {
  tray_refresh_pass(*app); // no tray yet: nothing happens
  make_main();
  // Items labelled "old" are pushed before set-up, so the menu built at set-up shows them; "new"
  // is pushed only afterwards.
  tray_set_pending_items(parse_array(elements(1, "old")));
  ASSERT_TRUE(setup_tray(*app, kNoRefresh).ok());
  tray_set_pending_items(parse_array(elements(1, "new")));

  app->failures().set_tooltip = "tooltip refused";
  app->failures().set_menu = "menu refused";
  // Both setters fail, and the pass drops both errors: nothing is reported and the menu-change
  // count stays 0.
  tray_refresh_pass(*app);
  auto t = app->tray_state(kTrayId);
  EXPECT_EQ(t->menu_changes, 0u);
  // The old menu stays, and so does what its entries show.
  ASSERT_TRUE(app->fire_tray_menu_event(kTrayId, "approve:0"));
  EXPECT_TRUE(events_named("tray-verdict").empty());

  app->failures().set_tooltip.reset();
  app->failures().set_menu.reset();
  // With the setters working but the menu build failing, the tooltip still changes to 2 while the
  // menu is left untouched, so the tooltip update does not depend on the menu being built.
  app->failures().create_menu = "menu build refused";
  TRAY_PENDING_COUNT.store(2);
  tray_refresh_pass(*app);
  t = app->tray_state(kTrayId);
  EXPECT_EQ(t->settings.tooltip, "Vantrel Desktop · 2 pending approvals");
  EXPECT_EQ(t->menu_changes, 0u);
}

} // namespace
} // namespace vt::tray
