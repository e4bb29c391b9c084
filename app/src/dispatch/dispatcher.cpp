#include "dispatch/dispatcher.hpp"

#include <memory>

#include "dispatch/command_table.hpp"

namespace vt::app {

namespace dispatch {

void resolve_null(shell::Invoke& call) { call.responder.resolve("null"); }

void reject_text(shell::Invoke& call, std::string text) {
  call.responder.reject(json::Value(std::move(text)));
}

void resolve_json(shell::Invoke& call, std::string json_text) {
  call.responder.resolve(std::move(json_text));
}

} // namespace dispatch

bool invoke_handler(shell::Invoke& call) {
  const Command* cmd = find_command(call.command);
  if (cmd == nullptr)
    return false;
  run_command(*cmd, call);
  return true;
}

void run_command(const Command& row, shell::Invoke& call) {
  if (!row.in_task) {
    row.run(call);
    return;
  }
  // Nothing waits for the task or cancels it; it answers the call when its body ends.
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  shell::App& app = *owned->app;
  app.spawn_blocking([cmd = &row, owned] { cmd->run(*owned); });
}

} // namespace vt::app
