#pragma once
// The approval flow: the device's pending list, and the signed approve or deny verdict with
// the session grant and remembered policy an approval may ask for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/pending.hpp"
#include "signin/app_state.hpp"
#include "util/result.hpp"

namespace vt::app {

inline constexpr std::string_view kGrantBlockedNote =
    "session grant blocked: device_not_activated (H5). Single Approves still work; retry quiet "
    "after ~5 min activation";

// GET /v1/app/pending with the stored device token.
Result<records::PendingList> list_pending(std::string origin);

// Checks the decision ("approve", "approved", "deny", "denied") and the trimmed nonce, signs
// and posts the verdict, and after an approval arms a session grant (quiet minutes not 0) and
// remembers a policy (remember true). Their outcomes are appended to the acknowledgement's
// status as notes; once the verdict is accepted they never make the command fail.
Result<records::VerdictAck>
submit_verdict_cmd(AppState& state, std::string origin, std::string device_id,
                   std::string request_id, std::string payload_hash, std::string profile_id,
                   std::string host_instance, std::string nonce, std::string decision,
                   std::optional<bool> remember, std::optional<std::uint32_t> quiet_minutes,
                   std::optional<std::string> plugin, std::optional<std::string> tool);

// Asks the service, with the stored user token, to remember the plugin and action as a
// durable policy labelled "Remembered from Desktop", the nonce as its source when not empty.
Status remember_durable_policy(std::string_view origin, std::string_view plugin,
                               std::string_view action, std::string_view nonce);

} // namespace vt::app
