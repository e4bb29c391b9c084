#pragma once
// The framework's own commands ("plugin:<group>|<command>") as the GTK backend serves them.
// The router calls them only after the access check admitted the call.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke_args.hpp"
#include "shell/ipc.hpp"
#include "json/value.hpp"

namespace vt::shell::gtk {

class GtkApp;

std::shared_ptr<FrameworkCommands> make_framework_commands(std::weak_ptr<GtkApp> app);

namespace fw {

// A command body: answers `call` through its responder, now or later.
using Handler = std::function<void(GtkApp&, Invoke&)>;
// Command key to body.
using Table = std::map<std::string, Handler, std::less<>>;

void add_window_commands(Table& table);
void add_webview_commands(Table& table);
void add_app_commands(Table& table);
void add_event_commands(Table& table);
void add_path_commands(Table& table);
void add_component_commands(Table& table); // opener, notification, resources
void add_unsupported_commands(Table& table);

// ---- answering and reading arguments ---------------------------------------------------

void resolve(Invoke& call, const json::Value& result);
void reject(Invoke& call, std::string text);

// Resolves with null, or rejects with the error text.
void answer_status(Invoke& call, const Status& status);
// Resolves with the text, or rejects with the error text.
void answer_text(Invoke& call, const Result<std::string>& r);

// The member `key` of the arguments object, if there is one.
const json::Value* member(const Invoke& call, std::string_view key);

// Window labels and event names: not empty, only alphanumeric characters, "-", "/", ":", "_".
bool valid_name(std::string_view name);

// Reads one argument with the dispatcher's rules and texts; on failure the call is rejected
// and nothing is returned.
template <class T> std::optional<T> arg(Invoke& call, std::string_view key) {
  auto r = args::read(shell::key<T>(key), call);
  if (!r) {
    reject(call, std::move(r).error());
    return std::nullopt;
  }
  return std::move(r).value();
}

// The argument "event", checked with valid_name(); on failure the call is rejected.
std::optional<std::string> event_arg(Invoke& call);

// A required argument of any JSON kind, looked at in place; on failure the call is rejected
// and nullptr returned.
const json::Value* value_arg(Invoke& call, std::string_view key);

// The argument error text for `key` with a reason of our own.
std::string bad_arg(const Invoke& call, std::string_view key, std::string_view reason);

// "plugin:menu|new is not supported by this shell".
std::string unsupported_text(std::string_view command_key);

} // namespace fw

} // namespace vt::shell::gtk
