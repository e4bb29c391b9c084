// The "event" framework commands: listeners of the page and events it emits.

#include <string>

#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace vt::shell::gtk::fw {

// Registers the four "plugin:event|" commands. Each body reads its arguments in order and returns
// at the first failed read, because that reader has already rejected the call.
void add_event_commands(Table& t) {
  const std::string p = "plugin:event|";
  t[p + "listen"] = [](GtkApp& app, Invoke& call) {
    auto event = event_arg(call);
    if (!event)
      return;
    auto handler = arg<std::uint32_t>(call, "handler");
    if (!handler)
      return;
    // The listener is tied to the calling window's label. The returned id is the value that
    // "unlisten" later takes as "eventId".
    std::uint32_t id = app.events().listen(*event, call.window_label, *handler);
    resolve(call, json::Value(id));
  };
  t[p + "unlisten"] = [](GtkApp& app, Invoke& call) {
    auto event = event_arg(call);
    if (!event)
      return;
    auto id = arg<std::uint32_t>(call, "eventId");
    if (!id)
      return;
    app.events().unlisten(*event, *id);
    resolve(call, json::Value());
  };
  t[p + "emit"] = [](GtkApp& app, Invoke& call) {
    auto event = event_arg(call);
    if (!event)
      return;
    // A missing payload is sent as JSON null.
    const json::Value* payload = member(call, "payload");
    answer_status(call, app.emit(*event, payload != nullptr ? *payload : json::Value()));
  };
  t[p + "emit_to"] = [](GtkApp& app, Invoke& call) {
    auto target = value_arg(call, "target");
    if (!target)
      return;
    auto event = event_arg(call);
    if (!event)
      return;
    const json::Value* payload = member(call, "payload");
    json::Value body = payload != nullptr ? *payload : json::Value();
    // A plain string is a window label. An object with kind "Any" broadcasts like emit, and any
    // other text kind with a text label goes to that label; every other shape is rejected.
    if (target->is_string()) {
      answer_status(call, app.emit_to(target->as_string(), *event, body));
      return;
    }
    const json::Value* kind = target->find("kind");
    const json::Value* label = target->find("label");
    if (kind != nullptr && kind->is_string() && kind->as_string() == "Any") {
      answer_status(call, app.emit(*event, body));
      return;
    }
    if (kind != nullptr && kind->is_string() && label != nullptr && label->is_string()) {
      answer_status(call, app.emit_to(label->as_string(), *event, body));
      return;
    }
    reject(call, bad_arg(call, "target", "expected a window label or {kind, label}"));
  };
}

} // namespace vt::shell::gtk::fw
