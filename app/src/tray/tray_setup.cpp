#include "tray/tray_setup.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "tray/tray_actions.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_values.hpp"

namespace vt::tray {

namespace {

std::atomic<std::chrono::milliseconds::rep> last_sleep_ms{0};

// Installs a built menu on the tray and records what it shows, in one step on the
// event-loop thread, so a menu event never meets a menu and a record that differ.
void install_menu(shell::App& app, shell::Tray& tray, BoundTrayMenu built) {
  (void)app.run_on_main_thread([&] {
    if (tray.set_menu(std::move(built.menu)))
      set_shown_requests(std::move(built.shown_requests));
  });
}

[[noreturn]] void spawn_failed(const char* what) {
  std::fprintf(stderr, "failed to spawn thread: %s\n", what);
  std::fflush(stderr);
  std::exit(101);
}

} // namespace

void tray_icon_event_handler(shell::App& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  if (event.kind == E::Kind::Click && event.button == E::Button::Left &&
      event.state == E::ButtonState::Up)
    show_main_window(app);
}

void tray_menu_event_handler(shell::App& app, const std::string& id) {
  handle_tray_menu_event(app, id);
}

void main_window_close_handler(shell::App& app, shell::Window& main, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::CloseRequested)
    return;
  event.prevent_close();
  // A hidden window with no tray icon on screen could not be brought back.
  auto tray = app.tray_by_id(kTrayId);
  if (tray && tray->shown_by_host())
    (void)main.hide();
  else
    (void)main.minimize();
}

void tray_host_change_handler(shell::App& app, bool shown) {
  if (shown)
    return;
  auto main = app.window("main");
  if (!main)
    return;
  auto visible = main->is_visible();
  if (!visible || visible.value())
    return;
  // Minimised first, so that it comes back on the taskbar rather than over the user's work.
  (void)main->minimize();
  (void)main->show();
}

void tray_refresh_pass(shell::App& app) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray)
    return;
  (void)tray->set_tooltip(tray_tooltip_text());
  auto built = build_bound_tray_menu(app);
  if (built)
    install_menu(app, *tray, std::move(built).value());
}

void tray_tooltip_refresher(std::weak_ptr<shell::App> app, std::chrono::milliseconds period,
                            const TraySleep& sleep) {
  for (;;) {
    sleep(period);
    auto owner = app.lock();
    if (!owner)
      return;
    tray_refresh_pass(*owner);
  }
}

void tray_tooltip_refresher(std::weak_ptr<shell::App> app, std::chrono::milliseconds period) {
  tray_tooltip_refresher(std::move(app), period, [](std::chrono::milliseconds d) {
    last_sleep_ms.store(d.count());
    std::this_thread::sleep_for(d);
  });
}

std::chrono::milliseconds last_refresh_sleep() {
  return std::chrono::milliseconds(last_sleep_ms.load());
}

Status setup_tray(shell::App& app, std::chrono::milliseconds refresh_period) {
  auto built = build_bound_tray_menu(app);
  if (!built)
    return err(std::move(built).error());

  shell::TraySettings settings;
  settings.id = kTrayId;
  settings.menu = std::move(built->menu);
  settings.tooltip = tray_tooltip_text();
  settings.icon = app.default_window_icon();
  settings.on_menu_event = tray_menu_event_handler;
  settings.on_icon_event = tray_icon_event_handler;
  settings.on_host_change = tray_host_change_handler;
  // Set before the tray exists: its first menu event already finds it.
  set_shown_requests(std::move(built->shown_requests));
  auto tray = app.create_tray(std::move(settings));
  if (!tray)
    return err(std::move(tray).error());
  // The framework keeps the tray; the refresh thread finds it again by id.
  tray.value().reset();

  if (auto main = app.window("main")) {
    // The handler finds the window again through the application: a handle of the window
    // kept inside the window's own handlers would keep both alive for good.
    std::weak_ptr<shell::App> weak = app.shared_from_this();
    main->on_event([weak](shell::WindowEvent& event) {
      auto owner = weak.lock();
      auto window = owner ? owner->window("main") : nullptr;
      if (window) {
        main_window_close_handler(*owner, *window, event);
      } else if (event.kind() == shell::WindowEvent::Kind::CloseRequested) {
        event.prevent_close();
      }
    });
  }

  try {
    // The thread holds the application weakly, so it ends with it.
    std::weak_ptr<shell::App> weak = app.shared_from_this();
    std::thread([weak, refresh_period] { tray_tooltip_refresher(weak, refresh_period); }).detach();
  } catch (const std::system_error& e) {
    spawn_failed(e.what());
  }
  return {};
}

} // namespace vt::tray
