/*
 * Keeps the one list of command rows that calls are matched against, plus a name index over it.
 * command_table() builds its vector on the first call, as a function-local static, and never
 * changes it, so the span it returns and the row addresses stay valid until exit. find_command
 * builds its map on its own first call by walking that same vector, so it must only take addresses
 * of rows inside it. Each row pairs a name with a body and the kinds of that body's arguments in
 * parameter order. A row ending in in_task_of_its_own() has its call run on the blocking pool.
 */
#include "dispatch/command_table.hpp"

#include <map>

#include "account/account_commands.hpp"
#include "approval_toast/toast_commands.hpp"
#include "approvals/approvals.hpp"
#include "approvals/local_confirm.hpp"
#include "connect/connect.hpp"
#include "session/session_commands.hpp"
#include "signin/enroll.hpp"
#include "signin/signin_commands.hpp"
#include "tray/tray_values.hpp"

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
namespace {

// The optional origin and user token that most account and connect commands start with.
constexpr Key<std::optional<std::string>> origin_arg() {
  // A missing or null "origin" reads as none, so rows using this key do not reject a call that
  // leaves it out.
  return key<std::optional<std::string>>("origin");
}
// Same reading for "userToken": absent or null is none, not an error.
constexpr Key<std::optional<std::string>> user_token_arg() {
  return key<std::optional<std::string>>("userToken");
}

} // namespace

// The row names are string literals, so the string_view names and the map keys built from them
// point at storage that lasts for the whole program.
std::span<const Command> command_table() {
  // Row order has no effect on lookup, because find_command goes through the name index; it only
  // sets the order in which the span lists the rows.
  static const std::vector<Command> table = {
      command("load_session", load_session),
      command("clear_session", clear_session),
      command("identity_snapshot_cmd", identity_snapshot_cmd, key<std::string>("identityId")),
      command("identity_activate_cmd", identity_activate_cmd, key<std::string>("identityId")),
      command("identity_delete_cmd", identity_delete_cmd, key<std::string>("identityId")),
      command("oauth_start_cmd", oauth_start_cmd, application(), state<AppState>(),
              key<std::string>("origin")),
      command("oauth_finish_cmd", oauth_finish_cmd, state<AppState>(), key<std::string>("label"))
          .in_task_of_its_own(),
      command("oauth_cancel_cmd", oauth_cancel_cmd, state<AppState>()),
      command("enroll_device_cmd", enroll_device_cmd, state<AppState>(), key<std::string>("origin"),
              key<std::string>("userToken"), key<std::string>("label"), key<std::string>("stepUp")),
      command("list_pending", list_pending, key<std::string>("origin")),
      command(
          "submit_verdict_cmd", submit_verdict_cmd, state<AppState>(), key<std::string>("origin"),
          key<std::string>("deviceId"), key<std::string>("requestId"),
          key<std::string>("payloadHash"), key<std::string>("profileId"),
          key<std::string>("hostInstance"), key<std::string>("nonce"), key<std::string>("decision"),
          key<std::optional<bool>>("remember"), key<std::optional<std::uint32_t>>("quietMinutes"),
          key<std::optional<std::string>>("plugin"), key<std::optional<std::string>>("tool")),
      command("user_me", user_me, origin_arg(), user_token_arg()),
      command("user_session", user_session, key<std::string>("origin"),
              key<std::string>("userToken")),
      command("user_patch_me", user_patch_me, origin_arg(), user_token_arg(),
              key<std::optional<std::string>>("displayName"),
              key<std::optional<std::string>>("primaryEmail"),
              key<std::optional<std::string>>("locale"),
              key<std::optional<std::string>>("timezone")),
      command("user_change_password", user_change_password, origin_arg(), user_token_arg(),
              key<std::string>("currentPassword"), key<std::string>("newPassword")),
      command("user_enroll_totp", user_enroll_totp, origin_arg(), user_token_arg()),
      command("user_reset_totp", user_reset_totp, origin_arg(), user_token_arg()),
      command("user_clear_passkey", user_clear_passkey, origin_arg(), user_token_arg()),
      command("user_devices", user_devices, origin_arg(), user_token_arg()),
      command("user_revoke_device", user_revoke_device, origin_arg(), user_token_arg(),
              key<std::string>("deviceId")),
      command("user_device_smoke_test", user_device_smoke_test, origin_arg(), user_token_arg(),
              key<std::string>("deviceId")),
      command("user_posture", user_posture, origin_arg(), user_token_arg()),
      command("user_activity", user_activity, origin_arg(), user_token_arg()),
      command("user_plugins", user_plugins, origin_arg(), user_token_arg()),
      command("user_put_plugin_credentials", user_put_plugin_credentials, origin_arg(),
              user_token_arg(), key<std::string>("pluginId"), key<std::string>("credentialsJson"),
              key<bool>("merge")),
      command("user_policies", user_policies, origin_arg(), user_token_arg()),
      command("user_revoke_policy", user_revoke_policy, origin_arg(), user_token_arg(),
              key<std::string>("policyId")),
      command("connect_recipe_cmd", connect_recipe_cmd, origin_arg(), user_token_arg()),
      command("connect_apply_cmd", connect_apply_cmd, origin_arg(), user_token_arg()),
      command("local_biometric_confirm", local_biometric_confirm, key<std::string>("reason")),
      command("tray_set_pending_count", tray::tray_set_pending_count, key<std::uint32_t>("count")),
      command("tray_set_quiet_after_approve", tray::tray_set_quiet_after_approve,
              key<std::uint32_t>("minutes")),
      command("tray_set_origin", tray::tray_set_origin, key<std::string>("origin")),
      command("tray_set_pending_items", tray::tray_set_pending_items, key<json::Array>("items")),
      command("approval_toast_show", toast::approval_toast_show, application(),
              state<toast::ApprovalToastState>(), key<toast::ApprovalToastPayload>("payload")),
      command("approval_toast_get", toast::approval_toast_get, state<toast::ApprovalToastState>()),
      command("approval_toast_hide", toast::approval_toast_hide, application(),
              state<toast::ApprovalToastState>()),
      command("approval_toast_done", toast::approval_toast_done, application(),
              key<std::string>("requestId"), key<std::string>("decision")),
      command("approval_toast_open_inbox", toast::approval_toast_open_inbox, application(),
              key<std::string>("requestId")),
  };
  // The span views the static vector without copying it; callers must not expect to add rows
  // through it.
  return table;
}

// Lookup is a byte-for-byte key comparison in a std::map. "connect_apply_cmd" finds the row whose
// body is connect_apply_cmd, while "Connect_apply_cmd" or "connect_apply_cmd " finds nothing.
const Command* find_command(std::string_view name) {
  // An immediately invoked lambda fills the index once; static initialisation makes that one build
  // safe even if the first lookups happen at the same time.
  static const std::map<std::string_view, const Command*> index = [] {
    std::map<std::string_view, const Command*> m;
    // emplace does not replace an existing key, so if two rows shared a name, the first in the
    // table would be the one every call reaches.
    for (const Command& c : command_table())
      m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  // A nullptr here makes invoke_handler return false and leave the call unanswered for the shell
  // to handle.
  return it == index.end() ? nullptr : it->second;
}

} // namespace vt::app
