/*
 * Wraps a real shell::App and forwards each overridden call to it unchanged, except open_url,
 * which goes to the opener given at construction. The GTK sign-in test builds one on the first IPC
 * call and hands it to the dispatcher in place of the shell's own application, so a sign-in start
 * opens its authorize address in the test browser while windows, events, notifications and managed
 * state stay those of the real application.
 */
#pragma once
// The real application with another URL opener (the test browser), for the GTK sign-in tests;
// everything else goes to the real one.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace vt::testing {

class ReplacedOpenerApp final : public shell::App {
public:
  using Opener = std::function<Status(std::string_view)>;
  // real must not be null: every forwarding member dereferences it without a check, and opener
  // must be callable, since open_url calls it directly.
  ReplacedOpenerApp(std::shared_ptr<shell::App> real, Opener opener)
      : real_(std::move(real)), opener_(std::move(opener)) {}

  std::shared_ptr<shell::Window> window(std::string_view label) override {
    return real_->window(label);
  }
  Result<std::shared_ptr<shell::Window>>
  create_window(const shell::WindowOptions& settings) override {
    return real_->create_window(settings);
  }
  Status emit(std::string_view event, const json::Value& payload) override {
    return real_->emit(event, payload);
  }
  Status emit_to(std::string_view label, std::string_view event,
                 const json::Value& payload) override {
    return real_->emit_to(label, event, payload);
  }
  Status emit_json(std::string_view event, std::string payload_json) override {
    return real_->emit_json(event, std::move(payload_json));
  }
  Status emit_json_to(std::string_view label, std::string_view event,
                      std::string payload_json) override {
    return real_->emit_json_to(label, event, std::move(payload_json));
  }
  Result<shell::Menu> create_menu(std::vector<shell::MenuItem> items) override {
    return real_->create_menu(std::move(items));
  }
  Result<std::shared_ptr<shell::Tray>> create_tray(shell::TraySettings settings) override {
    return real_->create_tray(std::move(settings));
  }
  std::shared_ptr<shell::Tray> tray_by_id(std::string_view id) override {
    return real_->tray_by_id(id);
  }
  Result<std::optional<shell::Monitor>> primary_monitor() override {
    return real_->primary_monitor();
  }
  Result<std::vector<shell::Monitor>> available_monitors() override {
    return real_->available_monitors();
  }
  bool shows_unfocused_on_top() override { return real_->shows_unfocused_on_top(); }
  Status show_notification(shell::ActionNotification notification,
                           shell::NotificationActionHandler on_action) override {
    return real_->show_notification(std::move(notification), std::move(on_action));
  }
  void withdraw_notification(std::string_view tag) override { real_->withdraw_notification(tag); }
  std::optional<shell::Image> default_window_icon() override {
    return real_->default_window_icon();
  }
  // Forwarded, so an exit requested through the wrapper ends the real application's run loop.
  void exit(int code) override { real_->exit(code); }
  Status run_on_main_thread(std::function<void()> task) override {
    return real_->run_on_main_thread(std::move(task));
  }
  // The one member that never reaches real_: the Status the caller sees is exactly what the opener
  // returns.
  Status open_url(std::string_view url) override { return opener_(url); }
  void spawn_blocking(std::function<void()> work) override {
    real_->spawn_blocking(std::move(work));
  }
  // Returns the real application's store by reference, so state managed through the wrapper is the
  // same state the real application's setup and timers read, not a separate copy.
  shell::ManagedStates& managed_states() override { return real_->managed_states(); }

private:
  // Shared ownership keeps the real application alive for as long as the wrapper is held, even
  // after the caller drops its own pointer.
  std::shared_ptr<shell::App> real_;
  Opener opener_;
};

} // namespace vt::testing
