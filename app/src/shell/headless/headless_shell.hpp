#pragma once
// The in-memory backend of the shell, for tests: windows with their state, events recorded
// per target, tray icons and menus recorded (tests fire their events), configurable
// monitors, exit recorded. Work for the event-loop thread runs inline; blocking work runs on
// a real pool. Every operation can be made to fail with a given text.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/blocking_pool.hpp"
#include "shell/builder.hpp"
#include "shell/events.hpp"
#include "shell/ipc.hpp"
#include "shell/shell.hpp"

namespace vt::shell::headless {

// A window's state as the headless backend keeps it.
struct WindowState {
  WindowOptions settings; // as created
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  LogicalSize inner_size{800, 600};
  PhysicalPosition position;
  double scale_factor = 1.0;
  bool destroyed = false;
};

// One emit: to every listener (no label) or to the windows of one label.
struct EmittedEvent {
  std::optional<std::string> target_label;
  std::string event;
  json::Value payload;
  std::string payload_json; // the text as sent
};

// A tray icon as created, with its later changes.
struct TrayState {
  TraySettings settings; // menu and tooltip hold the latest values
  std::vector<std::string> tooltip_history;
  std::size_t menu_changes = 0;
  bool shown_by_host = true; // see HeadlessApp::set_tray_host
};

// Failure texts a test can inject; an empty optional means the operation succeeds.
struct Failures {
  std::optional<std::string> create_window;
  std::optional<std::string> create_menu;
  std::optional<std::string> create_tray;
  std::optional<std::string> set_tooltip;
  std::optional<std::string> set_menu;
  std::optional<std::string> monitors;
  std::optional<std::string> emit;
  std::optional<std::string> window_ops; // every operation of every window
  std::optional<std::string> open_url;
  std::optional<std::string> run_on_main_thread;
  std::optional<std::string> show_notification;
};

// Collects the answer of one call; wait() for calls answered from another thread. The
// responder keeps the slot's state alive, so a slot may be dropped before a late answer.
class AnswerSlot {
public:
  Responder responder();
  // The answer, once there is one; waits at most `timeout` for it.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<Answer> answer() const;
  int answers() const; // how many answers the sink received (the responder allows one)

private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
    int count = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

class HeadlessApp final : public App {
public:
  static std::shared_ptr<HeadlessApp> create();
  ~HeadlessApp() override;

  // ---- App -------------------------------------------------------------------------
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& settings) override;
  Status emit(std::string_view event, const json::Value& payload) override;
  Status emit_to(std::string_view label, std::string_view event,
                 const json::Value& payload) override;
  Status emit_json(std::string_view event, std::string payload_json) override;
  Status emit_json_to(std::string_view label, std::string_view event,
                      std::string payload_json) override;
  Result<Menu> create_menu(std::vector<MenuItem> items) override;
  Result<std::shared_ptr<Tray>> create_tray(TraySettings settings) override;
  std::shared_ptr<Tray> tray_by_id(std::string_view id) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  bool shows_unfocused_on_top() override;
  Status show_notification(ActionNotification notification,
                           NotificationActionHandler on_action) override;
  void withdraw_notification(std::string_view tag) override;
  std::optional<Image> default_window_icon() override;
  void exit(int code) override;
  Status run_on_main_thread(std::function<void()> task) override;
  Status open_url(std::string_view url) override;
  void spawn_blocking(std::function<void()> work) override;
  ManagedStates& managed_states() override { return states_; }

  // ---- test controls ---------------------------------------------------------------
  Failures& failures() { return failures_; } // set before the operations run
  void set_monitors(std::optional<Monitor> primary, std::vector<Monitor> available);
  void set_default_window_icon(std::optional<Image> icon);
  // Whether a tray host shows the tray icons, made before or after (true by default). Tells
  // the icons whose state changes, as a host coming or going would.
  void set_tray_host(bool present);
  // What shows_unfocused_on_top answers (true by default).
  void set_shows_unfocused_on_top(bool can);
  // The notifications shown now, by tag.
  std::map<std::string, ActionNotification> notifications() const;
  // The user presses a button of the notification with this tag: its handler runs inline.
  // False when no such notification is shown.
  bool press_notification_action(std::string_view tag, const std::string& action);
  // Called instead of a browser by open_url (after the url is recorded).
  void set_open_url_hook(std::function<Status(std::string_view)> hook);

  std::optional<WindowState> window_state(std::string_view label) const;
  // Changes a window's state as the user would (minimise, move, ...).
  void update_window(std::string_view label, const std::function<void(WindowState&)>& change);
  // The user closes a window: its handlers run; unless one prevented it, it is destroyed.
  // True when the window is gone afterwards.
  bool request_close(std::string_view label);

  std::vector<EmittedEvent> events() const;
  std::optional<TrayState> tray_state(std::string_view id) const;
  // The user clicks the tray icon / picks a menu entry: the tray's handler runs inline.
  bool fire_tray_icon_event(std::string_view id, const TrayIconEvent& event);
  bool fire_tray_menu_event(std::string_view id, const std::string& item_id);
  std::optional<int> exit_code() const;
  std::vector<std::string> opened_urls() const;

  // The page side of the event channel (what `plugin:event|listen` would register).
  EventRegistry& event_registry() { return registry_; }

  // A front-end call through the router that Builder::run installed (the access check and
  // then the command handler or the framework commands). Answers "no router" rejections
  // before run.
  std::shared_ptr<AnswerSlot> invoke(std::string command, InvokeBody body,
                                     std::string window_label = "main",
                                     std::optional<std::string> origin = std::nullopt);
  // The origin of local pages (the front-end address's), known once run has the context.
  std::string local_origin() const;

private:
  friend class HeadlessBuilder;
  friend class HeadlessWindow;
  friend class HeadlessTray;
  HeadlessApp() = default;

  struct WindowRecord;
  std::shared_ptr<WindowRecord> record(std::string_view label) const; // mutex_ held
  std::weak_ptr<HeadlessApp> weak_from_this_app();
  std::shared_ptr<TrayState> tray_record(std::string_view id) const;
  Status record_event(std::optional<std::string> label, std::string_view event,
                      std::string payload_json);

  mutable std::mutex mutex_;
  ManagedStates states_;
  Failures failures_;
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  std::map<std::string, std::shared_ptr<TrayState>, std::less<>> trays_;
  std::optional<Monitor> primary_;
  std::vector<Monitor> available_;
  std::optional<Image> icon_;
  bool tray_host_ = true;
  bool unfocused_on_top_ = true;
  struct ShownNotification {
    ActionNotification notification;
    NotificationActionHandler on_action;
  };
  std::map<std::string, ShownNotification, std::less<>> notifications_;
  std::optional<int> exit_code_;
  std::vector<std::string> opened_urls_;
  std::function<Status(std::string_view)> open_url_hook_;
  EventRegistry registry_;
  std::shared_ptr<config::AppContext> context_; // owns the authority the router reads
  std::shared_ptr<CommandRouter> router_;
  std::string local_origin_;
  BlockingPool pool_{8};
};

// The builder of the headless backend. `run` creates the context's windows, calls the
// set-up hook, installs the router and then runs `event_loop` (if set) in place of a real
// event loop; it answers the exit code recorded by App::exit, or 0.
class HeadlessBuilder final : public Builder {
public:
  explicit HeadlessBuilder(std::shared_ptr<HeadlessApp> app = HeadlessApp::create());

  Builder& add_opener() override;
  Builder& add_notification() override;
  Builder& setup(SetupHook hook) override;
  Builder& invoke_handler(InvokeHandler handler) override;
  Result<int> run(config::AppContext&& context) override;

  // What the test does while the application "runs".
  void set_event_loop(std::function<void(HeadlessApp&)> loop) { loop_ = std::move(loop); }
  // Makes run fail with this text before anything is built.
  void fail_run(std::string error) { run_error_ = std::move(error); }
  // The registrations in order: "opener", "notification", "state" (one per managed type, see
  // managed_types), "setup", "invoke_handler", then "run".
  const std::vector<std::string>& steps() const { return steps_; }
  const std::vector<std::type_index>& managed_types() const { return types_; }
  const std::shared_ptr<HeadlessApp>& app() const { return app_; }
  // The context run received (kept for the test to look at).
  const config::AppContext* context() const { return app_->context_.get(); }
  // A framework-commands stand-in for the router; none by default ("plugin:" keys the
  // access check admits are then "not found").
  void set_framework_commands(std::shared_ptr<FrameworkCommands> fw) { framework_ = std::move(fw); }

protected:
  ManagedStates& managed_states() override { return app_->managed_states(); }
  void on_manage(std::type_index type) override;

private:
  std::shared_ptr<HeadlessApp> app_;
  std::vector<std::string> steps_;
  std::vector<std::type_index> types_;
  SetupHook setup_;
  InvokeHandler handler_;
  std::function<void(HeadlessApp&)> loop_;
  std::optional<std::string> run_error_;
  std::shared_ptr<FrameworkCommands> framework_;
};

} // namespace vt::shell::headless
