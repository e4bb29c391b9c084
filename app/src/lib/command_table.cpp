#include "lib/command_table.hpp"

#include <map>

#include "lib/local_confirm.hpp"
#include "lib/session_commands.hpp"

namespace vt::app {

// The command table. To add a command, include the header of its body and add one row:
//
//   command("name", body, kinds...),
//
// with the kinds of the body's parameters in order (dispatcher.hpp lists them), e.g.
//   command("identity_delete_cmd", identity_delete_cmd, key<std::string>("identityId")),
//   command("oauth_start_cmd", oauth_start_cmd, application(), state<AppState>(),
//           key<std::string>("origin")),
// A command whose call moves to a task of its own ends in `.in_task_of_its_own()`.
// A name without a row is not handled ("Command {} not found").
std::span<const Command> command_table() {
  static const std::vector<Command> table = {
      command("load_session", load_session),
      command("clear_session", clear_session),
      command("identity_snapshot_cmd", identity_snapshot_cmd, key<std::string>("identityId")),
      command("identity_activate_cmd", identity_activate_cmd, key<std::string>("identityId")),
      command("identity_delete_cmd", identity_delete_cmd, key<std::string>("identityId")),
      command("local_biometric_confirm", local_biometric_confirm, key<std::string>("reason")),
      command("tray_set_pending_count", tray_set_pending_count, key<std::uint32_t>("count")),
      command("tray_set_quiet_after_approve", tray_set_quiet_after_approve,
              key<std::uint32_t>("minutes")),
  };
  return table;
}

const Command *find_command(std::string_view name) {
  static const std::map<std::string_view, const Command *> index = [] {
    std::map<std::string_view, const Command *> m;
    for (const Command &c : command_table())
      m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

} // namespace vt::app
