/*
 * Routes an IPC invoke to its command-table row and runs the row's body, either on the calling
 * thread or, for rows marked in_task, on a blocking task that takes ownership of the call. The
 * dispatch helpers build the error texts for bad arguments and read a key from the call's
 * arguments, which are either a JSON value or raw bytes. The tray setters store the two values the
 * tray reads.
 */
#include "lib/dispatcher.hpp"

#include <initializer_list>
#include <memory>

#include "lib/command_table.hpp"
#include "tray/tray_values.hpp"

namespace vt::app {

namespace dispatch {

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts)
    out += p;
  return out;
}

} // namespace

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view reason) {
  return concat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return concat({"command ", command, " missing required key ", key});
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return concat({"command ", command, " expected a value for key ", key,
                 " but the IPC call used a bytes payload"});
}

// raw lets the caller tell a bytes payload (reported with bytes_payload_reason) apart from a key
// that is simply absent.
const json::Value *find_member(const shell::InvokeArgs &args, std::string_view key, bool &raw) {
  raw = std::holds_alternative<shell::RawBytes>(args);
  if (raw)
    return nullptr;
  return std::get<json::Value>(args).find(key);
}

void resolve_null(shell::Invoke &call) { call.responder.resolve("null"); }

void reject_text(shell::Invoke &call, std::string text) {
  call.responder.reject(json::Value(std::move(text)));
}

void resolve_json(shell::Invoke &call, std::string json_text) {
  call.responder.resolve(std::move(json_text));
}

} // namespace dispatch

// Relaxed order is enough because each value stands alone and orders no other memory.
void tray_set_pending_count(std::uint32_t count) {
  tray::TRAY_PENDING_COUNT.store(count, std::memory_order_relaxed);
}

void tray_set_quiet_after_approve(std::uint32_t minutes) {
  tray::TRAY_QUIET_AFTER_APPROVE_MINUTES.store(minutes, std::memory_order_relaxed);
}

// Returns false when no row has this name, leaving the call unanswered here.
bool invoke_handler(shell::Invoke &call) {
  const Command *cmd = find_command(call.command);
  if (cmd == nullptr)
    return false;
  run_command(*cmd, call);
  return true;
}

void run_command(const Command &row, shell::Invoke &call) {
  if (!row.in_task) {
    row.run(call);
    return;
  }
  // Nothing waits for the task or cancels it; it answers the call when its body ends.
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  shell::App &app = *owned->app;
  app.spawn_blocking([cmd = &row, owned] { cmd->run(*owned); });
}

} // namespace vt::app
