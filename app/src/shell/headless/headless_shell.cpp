/*
 * Keeps the shell's application, window and tray interfaces in memory, so the program can run and
 * be driven without a display. HeadlessApp holds all state behind one mutex: window records,
 * trays, emitted events, notifications, monitors and per-operation failure texts in failures_.
 * HeadlessWindow and HeadlessTray are handles holding a weak pointer to the app plus a record or
 * id, and they lock the app again on every operation. AnswerSlot keeps the first answer a command
 * router gives to invoke. HeadlessBuilder records its steps in order and, in run, installs the
 * context and router, creates configured windows, runs setup and the loop, then answers the exit
 * code.
 */
#include "shell/headless/headless_shell.hpp"

#include <cmath>
#include <utility>

#include "config/app_context.hpp"
#include "shell/window_options.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::headless {

namespace {

const char* const kWindowGone = "window not found";

std::uint32_t to_physical(double logical, double scale) {
  // Rounds the physical value and floors it at zero, for example logical 800.4 at scale 1.5 gives
  // 1200.6, which rounds to 1201.
  double v = std::round(logical * scale);
  return v <= 0 ? 0 : static_cast<std::uint32_t>(v);
}

} // namespace

// ---- AnswerSlot ------------------------------------------------------------------------

Responder AnswerSlot::responder() {
  // The shared state is captured by value, so the responder stays usable after the slot is
  // dropped. Every answer is counted but only the first is kept, and waiters are woken after the
  // lock is released.
  return Responder([s = s_](Answer a) {
    {
      std::lock_guard<std::mutex> l(s->mutex);
      ++s->count;
      if (!s->answer)
        s->answer = std::move(a);
    }
    s->cv.notify_all();
  });
}

std::optional<Answer> AnswerSlot::wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(s_->mutex);
  // After the timeout this returns whatever is present, which is nullopt when no answer arrived.
  s_->cv.wait_for(l, timeout, [&] { return s_->answer.has_value(); });
  return s_->answer;
}

std::optional<Answer> AnswerSlot::answer() const {
  std::lock_guard<std::mutex> l(s_->mutex);
  return s_->answer;
}

int AnswerSlot::answers() const {
  std::lock_guard<std::mutex> l(s_->mutex);
  // Counts every answer given, including the ones that were ignored after the first.
  return s_->count;
}

// ---- windows ---------------------------------------------------------------------------

struct HeadlessApp::WindowRecord {
  WindowState state;
  // Called by request_close with copies taken under the app's lock.
  std::vector<WindowEventHandler> handlers;
};

// A handle, not the window itself: window() builds a new one on each call, and all handles for a
// label share one record.
class HeadlessWindow final : public Window {
public:
  HeadlessWindow(std::weak_ptr<HeadlessApp> app, std::shared_ptr<HeadlessApp::WindowRecord> rec,
                 std::string label)
      : app_(std::move(app)), rec_(std::move(rec)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  Status show() override {
    return change([](WindowState& s) { s.visible = true; });
  }
  Status hide() override {
    return change([](WindowState& s) {
      s.visible = false;
      // A hidden window also loses focus.
      s.focused = false;
    });
  }
  Status set_focus() override {
    auto app = app_.lock();
    if (!app)
      return err(std::string(kWindowGone));
    // At most one window is focused: every record is cleared before this one is set, whether or
    // not it is visible.
    std::lock_guard<std::mutex> l(app->mutex_);
    if (auto e = check(*app))
      return err(*e);
    for (auto& [label, rec] : app->windows_)
      rec->state.focused = false;
    rec_->state.focused = true;
    return {};
  }
  Status unminimize() override {
    return change([](WindowState& s) { s.minimized = false; });
  }
  Status minimize() override {
    return change([](WindowState& s) { s.minimized = true; });
  }
  Result<bool> is_visible() override {
    return read<bool>([](const WindowState& s) { return s.visible; });
  }
  Status set_inner_size(LogicalSize size) override {
    // The size is stored in logical units; inner_size converts it with the current scale factor.
    return change([&](WindowState& s) { s.inner_size = size; });
  }
  Result<PhysicalSize> inner_size() override {
    return read<PhysicalSize>([](const WindowState& s) {
      return PhysicalSize{to_physical(s.inner_size.width, s.scale_factor),
                          to_physical(s.inner_size.height, s.scale_factor)};
    });
  }
  // No frame in memory: the outer size is the inner size.
  Result<PhysicalSize> outer_size() override { return inner_size(); }
  Result<PhysicalPosition> outer_position() override {
    return read<PhysicalPosition>([](const WindowState& s) { return s.position; });
  }
  Status set_position(PhysicalPosition position) override {
    return change([&](WindowState& s) { s.position = position; });
  }
  Result<double> scale_factor() override {
    return read<double>([](const WindowState& s) { return s.scale_factor; });
  }
  void on_event(WindowEventHandler handler) override {
    auto app = app_.lock();
    // Once the app is gone, the handler is dropped without notice.
    if (!app)
      return;
    std::lock_guard<std::mutex> l(app->mutex_);
    rec_->handlers.push_back(std::move(handler));
  }

private:
  std::optional<std::string> check(HeadlessApp& app) const {
    // An injected window failure takes precedence over the destroyed check, so it applies even to
    // closed windows.
    if (app.failures_.window_ops)
      return app.failures_.window_ops;
    if (rec_->state.destroyed)
      return std::string(kWindowGone);
    return std::nullopt;
  }
  template <class F> Status change(F f) {
    auto app = app_.lock();
    if (!app)
      return err(std::string(kWindowGone));
    std::lock_guard<std::mutex> l(app->mutex_);
    if (auto e = check(*app))
      return err(*e);
    // f runs while the app's mutex is held, so it must not call back into the app.
    f(rec_->state);
    return {};
  }
  template <class T, class F> Result<T> read(F f) {
    auto app = app_.lock();
    if (!app)
      return err(std::string(kWindowGone));
    std::lock_guard<std::mutex> l(app->mutex_);
    if (auto e = check(*app))
      return err(*e);
    return f(rec_->state);
  }

  std::weak_ptr<HeadlessApp> app_;
  std::shared_ptr<HeadlessApp::WindowRecord> rec_;
  std::string label_;
};

// ---- tray ------------------------------------------------------------------------------

class HeadlessTray final : public Tray {
public:
  HeadlessTray(std::weak_ptr<HeadlessApp> app, std::string id)
      : app_(std::move(app)), id_(std::move(id)) {}

  std::string id() const override { return id_; }

  Status set_tooltip(std::string_view tooltip) override {
    // &Failures::set_tooltip selects which injected failure text, if any, makes this operation
    // fail.
    return change(&Failures::set_tooltip, [&](TrayState& t) {
      t.settings.tooltip = std::string(tooltip);
      t.tooltip_history.emplace_back(tooltip);
    });
  }

  Status set_menu(Menu menu) override {
    return change(&Failures::set_menu, [&](TrayState& t) {
      t.settings.menu = std::move(menu);
      ++t.menu_changes;
    });
  }

  bool shown_by_host() override {
    auto app = app_.lock();
    if (!app)
      return false;
    std::lock_guard<std::mutex> l(app->mutex_);
    auto it = app->trays_.find(id_);
    // A handle whose tray id is no longer registered reports false.
    return it != app->trays_.end() && it->second->shown_by_host;
  }

private:
  // Applies `f` to the tray's record unless the operation is set to fail.
  template <class F> Status change(std::optional<std::string> Failures::*failure, F f) {
    auto app = app_.lock();
    if (!app)
      return err(std::string("tray not found"));
    std::lock_guard<std::mutex> l(app->mutex_);
    if (app->failures_.*failure)
      return err(*(app->failures_.*failure));
    // The tray is looked up by id on each call, so the handle reaches whatever state is currently
    // stored under that id.
    auto it = app->trays_.find(id_);
    if (it == app->trays_.end())
      return err(std::string("tray not found"));
    f(*it->second);
    return {};
  }

  std::weak_ptr<HeadlessApp> app_;
  std::string id_;
};

// ---- HeadlessApp -----------------------------------------------------------------------

std::shared_ptr<HeadlessApp> HeadlessApp::create() {
  // The app must live in a shared_ptr, because its handles are built from shared_from_this.
  return std::shared_ptr<HeadlessApp>(new HeadlessApp());
}

HeadlessApp::~HeadlessApp() {
  // Handlers may hold handles of their own window (a close hook does); let them go.
  for (auto& [label, rec] : windows_)
    rec->handlers.clear();
}

std::shared_ptr<HeadlessApp::WindowRecord> HeadlessApp::record(std::string_view label) const {
  // Takes no lock; every caller holds mutex_.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) {
  std::lock_guard<std::mutex> l(mutex_);
  auto rec = record(label);
  if (!rec)
    return nullptr;
  return std::make_shared<HeadlessWindow>(weak_from_this_app(), rec, std::string(label));
}

std::weak_ptr<HeadlessApp> HeadlessApp::weak_from_this_app() {
  return std::static_pointer_cast<HeadlessApp>(shared_from_this());
}

Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowOptions& settings) {
  std::shared_ptr<WindowRecord> rec;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (failures_.create_window)
      return err(*failures_.create_window);
    // A label that is already in use is rejected without changing anything.
    if (record(settings.label)) {
      return err("a window with the label `" + settings.label + "` already exists");
    }
    rec = std::make_shared<WindowRecord>();
    rec->state.settings = settings;
    rec->state.visible = settings.visible;
    // A window starts focused only when it is also visible.
    rec->state.focused = settings.visible && settings.focused;
    if (settings.inner_size)
      rec->state.inner_size = *settings.inner_size;
    // The scale comes from the primary monitor, else the first available monitor, else the
    // WindowState default.
    if (primary_) {
      rec->state.scale_factor = primary_->scale_factor;
    } else if (!available_.empty()) {
      rec->state.scale_factor = available_.front().scale_factor;
    }
    windows_.emplace(settings.label, rec);
  }
  // The handle is built after the lock is released, since weak_from_this_app needs no lock.
  return std::shared_ptr<Window>(
      std::make_shared<HeadlessWindow>(weak_from_this_app(), rec, settings.label));
}

Status HeadlessApp::emit(std::string_view event, const json::Value& payload) {
  return emit_json(event, json::write_value(payload));
}

Status HeadlessApp::emit_to(std::string_view label, std::string_view event,
                            const json::Value& payload) {
  return emit_json_to(label, event, json::write_value(payload));
}

Status HeadlessApp::emit_json(std::string_view event, std::string payload_json) {
  return record_event(std::nullopt, event, std::move(payload_json));
}

Status HeadlessApp::emit_json_to(std::string_view label, std::string_view event,
                                 std::string payload_json) {
  return record_event(std::string(label), event, std::move(payload_json));
}

Status HeadlessApp::record_event(std::optional<std::string> label, std::string_view event,
                                 std::string payload_json) {
  // The payload is parsed before the lock is taken, so invalid JSON is rejected even when an emit
  // failure is injected. Both the parsed value and the original text are stored, and an empty
  // label means the event had no target window.
  auto payload = json::parse(payload_json);
  if (!payload)
    return err("invalid event payload: " + payload.error());
  std::lock_guard<std::mutex> l(mutex_);
  if (failures_.emit)
    return err(*failures_.emit);
  events_.push_back(EmittedEvent{std::move(label), std::string(event), std::move(payload).value(),
                                 std::move(payload_json)});
  return {};
}

Result<Menu> HeadlessApp::create_menu(std::vector<MenuItem> items) {
  std::lock_guard<std::mutex> l(mutex_);
  if (failures_.create_menu)
    return err(*failures_.create_menu);
  return Menu{std::move(items)};
}

Result<std::shared_ptr<Tray>> HeadlessApp::create_tray(TraySettings settings) {
  std::string id = settings.id;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (failures_.create_tray)
      return err(*failures_.create_tray);
    auto state = std::make_shared<TrayState>();
    state->settings = std::move(settings);
    state->shown_by_host = tray_host_;
    // A tray created with an existing id replaces the earlier state, and older handles with that
    // id then reach the new state.
    trays_[id] = std::move(state);
  }
  return std::shared_ptr<Tray>(std::make_shared<HeadlessTray>(weak_from_this_app(), id));
}

std::shared_ptr<Tray> HeadlessApp::tray_by_id(std::string_view id) {
  std::lock_guard<std::mutex> l(mutex_);
  if (trays_.find(id) == trays_.end())
    return nullptr;
  return std::make_shared<HeadlessTray>(weak_from_this_app(), std::string(id));
}

Result<std::optional<Monitor>> HeadlessApp::primary_monitor() {
  std::lock_guard<std::mutex> l(mutex_);
  if (failures_.monitors)
    return err(*failures_.monitors);
  return primary_;
}

Result<std::vector<Monitor>> HeadlessApp::available_monitors() {
  std::lock_guard<std::mutex> l(mutex_);
  if (failures_.monitors)
    return err(*failures_.monitors);
  return available_;
}

std::optional<Image> HeadlessApp::default_window_icon() {
  std::lock_guard<std::mutex> l(mutex_);
  return icon_;
}

void HeadlessApp::exit(int code) {
  std::lock_guard<std::mutex> l(mutex_);
  // Only the first code is kept; later calls are ignored.
  if (!exit_code_)
    exit_code_ = code;
}

Status HeadlessApp::run_on_main_thread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (failures_.run_on_main_thread)
      return err(*failures_.run_on_main_thread);
  }
  // The task runs at once on the calling thread, after the lock is released, so it may use the
  // app.
  task();
  return {};
}

Status HeadlessApp::open_url(std::string_view url) {
  std::function<Status(std::string_view)> hook;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The URL is recorded even when the open is set to fail.
    opened_urls_.emplace_back(url);
    if (failures_.open_url)
      return err(*failures_.open_url);
    hook = open_url_hook_;
  }
  // The hook runs outside the lock and its status becomes the answer.
  if (hook)
    return hook(url);
  return {};
}

void HeadlessApp::spawn_blocking(std::function<void()> work) { pool_.spawn(std::move(work)); }

bool HeadlessApp::shows_unfocused_on_top() {
  std::lock_guard<std::mutex> l(mutex_);
  return unfocused_on_top_;
}

void HeadlessApp::set_shows_unfocused_on_top(bool can) {
  std::lock_guard<std::mutex> l(mutex_);
  unfocused_on_top_ = can;
}

Status HeadlessApp::show_notification(ActionNotification notification,
                                      NotificationActionHandler on_action) {
  std::lock_guard<std::mutex> l(mutex_);
  if (failures_.show_notification)
    return err(*failures_.show_notification);
  std::string tag = notification.tag;
  // A notification with an existing tag replaces the earlier one and its handler.
  notifications_[tag] = ShownNotification{std::move(notification), std::move(on_action)};
  return {};
}

void HeadlessApp::withdraw_notification(std::string_view tag) {
  std::lock_guard<std::mutex> l(mutex_);
  if (auto it = notifications_.find(tag); it != notifications_.end())
    notifications_.erase(it);
}

std::map<std::string, ActionNotification> HeadlessApp::notifications() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::map<std::string, ActionNotification> out;
  for (const auto& [tag, shown] : notifications_)
    out.emplace(tag, shown.notification);
  return out;
}

bool HeadlessApp::press_notification_action(std::string_view tag, const std::string& action) {
  NotificationActionHandler handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = notifications_.find(tag);
    if (it == notifications_.end())
      return false;
    handler = it->second.on_action;
  }
  // The handler is copied under the lock and called outside it, so it may call back into the app.
  // The answer is true whenever the tag exists, even when there is no handler.
  if (handler)
    handler(*this, action);
  return true;
}

void HeadlessApp::set_monitors(std::optional<Monitor> primary, std::vector<Monitor> available) {
  std::lock_guard<std::mutex> l(mutex_);
  primary_ = std::move(primary);
  available_ = std::move(available);
}

void HeadlessApp::set_default_window_icon(std::optional<Image> icon) {
  std::lock_guard<std::mutex> l(mutex_);
  icon_ = std::move(icon);
}

void HeadlessApp::set_tray_host(bool present) {
  std::vector<TrayHostHandler> told;
  {
    std::lock_guard<std::mutex> l(mutex_);
    tray_host_ = present;
    for (auto& [id, tray] : trays_) {
      // Only trays whose shown state actually changes, and that have a handler, are told. The
      // handlers run after the lock is released.
      if (tray->shown_by_host != present && tray->settings.on_host_change)
        told.push_back(tray->settings.on_host_change);
      tray->shown_by_host = present;
    }
  }
  for (auto& handler : told)
    handler(*this, present);
}

void HeadlessApp::set_open_url_hook(std::function<Status(std::string_view)> hook) {
  std::lock_guard<std::mutex> l(mutex_);
  open_url_hook_ = std::move(hook);
}

std::optional<WindowState> HeadlessApp::window_state(std::string_view label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto rec = record(label);
  if (!rec)
    return std::nullopt;
  return rec->state;
}

void HeadlessApp::update_window(std::string_view label,
                                const std::function<void(WindowState&)>& change) {
  std::lock_guard<std::mutex> l(mutex_);
  // change runs under the lock; an unknown label is silently ignored.
  if (auto rec = record(label))
    change(rec->state);
}

bool HeadlessApp::request_close(std::string_view label) {
  std::shared_ptr<WindowRecord> rec;
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard<std::mutex> l(mutex_);
    rec = record(label);
    // An unknown label counts as already closed.
    if (!rec)
      return true;
    // Handlers are copied and run outside the lock, so they may call into the app.
    handlers = rec->handlers;
  }
  WindowEvent close(WindowEvent::Kind::CloseRequested);
  for (auto& h : handlers)
    h(close);
  // A handler that prevents the close leaves the window fully intact and the answer false.
  if (close.close_prevented())
    return false;
  WindowEvent destroyed(WindowEvent::Kind::Destroyed);
  for (auto& h : handlers)
    h(destroyed);
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The record is marked destroyed before it is erased, so handles that still hold it fail with
    // "window not found".
    rec->state.destroyed = true;
    rec->state.visible = false;
    rec->state.focused = false;
    windows_.erase(windows_.find(label));
  }
  registry_.forget_window(label);
  return true;
}

std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard<std::mutex> l(mutex_);
  return events_;
}

std::optional<TrayState> HeadlessApp::tray_state(std::string_view id) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end())
    return std::nullopt;
  return *it->second;
}

std::shared_ptr<TrayState> HeadlessApp::tray_record(std::string_view id) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// A tray's handlers never change after creation, so they are called without the lock.
bool HeadlessApp::fire_tray_icon_event(std::string_view id, const TrayIconEvent& event) {
  auto tray = tray_record(id);
  if (!tray)
    return false;
  if (tray->settings.on_icon_event)
    tray->settings.on_icon_event(*this, event);
  return true;
}

bool HeadlessApp::fire_tray_menu_event(std::string_view id, const std::string& item_id) {
  auto tray = tray_record(id);
  if (!tray)
    return false;
  if (tray->settings.on_menu_event)
    tray->settings.on_menu_event(*this, item_id);
  return true;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard<std::mutex> l(mutex_);
  return exit_code_;
}

std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return opened_urls_;
}

std::string HeadlessApp::local_origin() const {
  std::lock_guard<std::mutex> l(mutex_);
  return local_origin_;
}

std::shared_ptr<AnswerSlot> HeadlessApp::invoke(std::string command, InvokeBody body,
                                                std::string window_label,
                                                std::optional<std::string> origin) {
  auto slot = std::make_shared<AnswerSlot>();
  std::shared_ptr<CommandRouter> router;
  std::string local;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The router and the local origin are copied under the lock, and the router is called outside
    // it.
    router = router_;
    local = local_origin_;
  }
  // Before run installs a router, every invoke is rejected at once, and the slot already holds
  // that answer.
  if (!router) {
    slot->responder().reject(json::Value("no router: the application is not running"));
    return slot;
  }
  router->invoke(shared_from_this(), std::move(command), std::move(body), std::move(window_label),
                 origin.value_or(local), slot->responder());
  return slot;
}

// ---- HeadlessBuilder -------------------------------------------------------------------

HeadlessBuilder::HeadlessBuilder(std::shared_ptr<HeadlessApp> app) : app_(std::move(app)) {}

Builder& HeadlessBuilder::add_opener() {
  steps_.emplace_back("opener");
  return *this;
}

Builder& HeadlessBuilder::add_notification() {
  steps_.emplace_back("notification");
  return *this;
}

void HeadlessBuilder::on_manage(std::type_index type) {
  // Every managed type adds a "state" step, so steps_ keeps the order of all builder calls.
  steps_.emplace_back("state");
  types_.push_back(type);
}

Builder& HeadlessBuilder::setup(SetupHook hook) {
  steps_.emplace_back("setup");
  setup_ = std::move(hook);
  return *this;
}

Builder& HeadlessBuilder::invoke_handler(InvokeHandler handler) {
  steps_.emplace_back("invoke_handler");
  handler_ = std::move(handler);
  return *this;
}

Result<int> HeadlessBuilder::run(config::AppContext&& context) {
  // The step is recorded before run_error_ is checked, so a failed run still appears in steps_.
  steps_.emplace_back("run");
  if (run_error_)
    return err(*run_error_);
  auto ctx = std::make_shared<config::AppContext>(std::move(context));
  {
    std::lock_guard<std::mutex> l(app_->mutex_);
    app_->context_ = ctx;
    app_->local_origin_ = ctx->config.build.frontend_url.origin();
    const auto& icon = ctx->default_window_icon;
    // A default icon with a zero width or height is ignored, leaving any earlier icon in place.
    if (icon.width != 0 && icon.height != 0) {
      app_->icon_ = Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
    }
    app_->router_ =
        std::make_shared<CommandRouter>(ctx->authority, app_->local_origin_, handler_, framework_);
  }
  for (const auto& w : ctx->config.app.windows) {
    // Windows with create off are skipped. The first creation failure ends run before setup or the
    // loop.
    if (!w.create)
      continue;
    auto made = app_->create_window(options_of(w));
    if (!made)
      return err(made.error());
  }
  if (setup_) {
    if (auto s = setup_(*app_); !s)
      return err(s.error());
  }
  if (loop_)
    loop_(*app_);
  // Without any exit call, run answers 0.
  return app_->exit_code().value_or(0);
}

} // namespace vt::shell::headless
