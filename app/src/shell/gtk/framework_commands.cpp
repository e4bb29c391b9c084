/*
 * Answers framework commands and reads their arguments. The fw helpers turn a Status or Result
 * into a resolve or reject through the call's responder, and the argument readers reject the call
 * themselves on failure, so a handler only has to return. GtkFrameworkCommands fills one table
 * from each add_*_commands group when it is constructed. For each call it looks up the command
 * key, locks the weak application pointer and runs the handler. A key that is not in the table is
 * reported back as unhandled by returning false.
 */
#include "shell/gtk/framework_commands.hpp"

#include <utility>

#include <glib.h>

#include "shell/gtk/gtk_app.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {

namespace fw {

void resolve(Invoke& call, const json::Value& result) {
  call.responder.resolve(json::write_value(result));
}

void reject(Invoke& call, std::string text) { call.responder.reject(json::Value(std::move(text))); }

void answer_status(Invoke& call, const Status& status) {
  if (status)
    resolve(call, json::Value());
  else
    reject(call, status.error());
}

void answer_text(Invoke& call, const Result<std::string>& r) {
  if (r)
    resolve(call, json::Value(*r));
  else
    reject(call, r.error());
}

const json::Value* member(const Invoke& call, std::string_view key) {
  // When call.args does not hold a JSON value, there are no members to find, so the answer is
  // nullptr.
  const json::Value* args = std::get_if<json::Value>(&call.args);
  return args != nullptr ? args->find(key) : nullptr;
}

// For example, "main-window" and "app:ready/1" pass, while "" and "a b" fail.
bool valid_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
      return false;
  }
  return true;
}

std::string bad_arg(const Invoke& call, std::string_view key, std::string_view reason) {
  return args::argument_error(key, call.command, reason);
}

const json::Value* value_arg(Invoke& call, std::string_view key) {
  bool raw = false;
  const json::Value* v = args::find_member(call.args, key, raw);
  // When the reader reports a raw body, the key cannot be read as JSON, so the call is rejected
  // with the bytes-payload reason before any missing-key check.
  if (raw) {
    reject(call, bad_arg(call, key, args::bytes_payload_reason(call.command, key)));
    return nullptr;
  }
  if (v == nullptr)
    reject(call, bad_arg(call, key, args::missing_key_reason(call.command, key)));
  return v;
}

std::optional<std::string> event_arg(Invoke& call) {
  auto event = arg<std::string>(call, "event");
  if (!event)
    return std::nullopt;
  if (!valid_name(*event)) {
    reject(call, bad_arg(call, "event",
                         "event names may only hold alphanumeric characters, `-`, `/`, `:` "
                         "and `_`"));
    return std::nullopt;
  }
  return event;
}

std::string unsupported_text(std::string_view command_key) {
  return std::string(command_key) + " is not supported by this shell";
}

} // namespace fw

namespace {

class GtkFrameworkCommands final : public FrameworkCommands {
public:
  explicit GtkFrameworkCommands(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {
    fw::add_window_commands(table_);
    fw::add_webview_commands(table_);
    fw::add_app_commands(table_);
    fw::add_event_commands(table_);
    fw::add_path_commands(table_);
    fw::add_component_commands(table_);
    fw::add_unsupported_commands(table_);
  }

  bool invoke(Invoke& call) override {
    auto it = table_.find(call.command);
    if (it == table_.end())
      return false;
    // The table holds only a weak pointer, so it never keeps the application alive. Once the
    // application is gone, a known command still counts as handled and is rejected.
    auto app = app_.lock();
    if (!app) {
      fw::reject(call, "the application is not running");
      return true;
    }
    it->second(*app, call);
    return true;
  }

private:
  std::weak_ptr<GtkApp> app_;
  fw::Table table_;
};

} // namespace

std::shared_ptr<FrameworkCommands> make_framework_commands(std::weak_ptr<GtkApp> app) {
  return std::make_shared<GtkFrameworkCommands>(std::move(app));
}

} // namespace vt::shell::gtk
