/*
 * Implements the device approval flow. list_pending reads the stored device token and fetches the
 * pending requests. submit_verdict_cmd validates the decision and nonce, loads the device key and
 * token from the keychain, signs a verdict and posts it. After an accepted approval, it may also
 * arm a session grant and remember a durable policy. Those follow-up failures are printed to
 * stderr and appended to the acknowledgement's status as notes; they never fail the command.
 */
#include "approvals/approvals.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "approvals/session_grant.hpp"
#include "crypto/verdict.hpp"
#include "http/api_client.hpp"
#include "self_service/requests.hpp"
#include "session/session_cache.hpp"
#include "text/text.hpp"

namespace vt::app {

namespace {

// The label that every policy created by remember_durable_policy is given.
constexpr std::string_view kPolicyLabel = "Remembered from Desktop";

// The verdict's decision for one of the four words; none for any other text.
std::optional<bool> denied_for(std::string_view decision) {
  if (decision == "approve" || decision == "approved")
    return false;
  if (decision == "deny" || decision == "denied")
    return true;
  return std::nullopt;
}

// Substring match, so an error such as "403: device_not_activated" is recognised wherever the
// marker appears.
bool names_inactive_device(std::string_view error) {
  for (std::string_view marker : {"device_not_activated", "not_activated", "not yet activated"}) {
    if (error.find(marker) != std::string_view::npos)
      return true;
  }
  return false;
}

// Builds the whole line first and writes it to stderr with a single fwrite call.
void print_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text) += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Puts the separator only between notes; one note comes back unchanged, and no notes give an empty
// string.
std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& note : notes) {
    if (!out.empty())
      out += " \xc2\xb7 ";
    out += note;
  }
  return out;
}

} // namespace

// The outer error is a keychain failure; an empty optional means no token has been stored.
Result<records::PendingList> list_pending(std::string origin) {
  auto token = stored_device_token();
  if (!token)
    return err(std::move(token).error());
  if (!*token)
    return err(std::string("no device token in keychain; enroll first"));
  auto api = http::ApiClient::new_client(std::move(origin), http::build_http_client());
  auto list = api.get_json<records::PendingList>("/v1/app/pending", **token);
  if (!list)
    return err(list.error().display());
  return std::move(list).value();
}

Status remember_durable_policy(std::string_view origin, std::string_view plugin,
                               std::string_view action, std::string_view nonce) {
  // Checked before the keychain is read, so an empty plugin or action never touches stored
  // secrets.
  if (plugin.empty() || action.empty())
    return err(std::string("plugin/action required to remember"));
  auto token = stored_user_token();
  if (!token)
    return err(std::move(token).error());
  if (!*token)
    return err(std::string("no user token; re-sign-in to remember policies"));
  auto api = http::ApiClient::from_base(origin, http::build_http_client());
  std::optional<std::string_view> source_nonce;
  // An empty nonce sends no source nonce at all, rather than an empty one.
  if (!nonce.empty())
    source_nonce = nonce;
  auto answer =
      self_service::remember_policy(api, **token, plugin, action, kPolicyLabel, source_nonce);
  if (!answer)
    return err(answer.error().display());
  return {};
}

Result<records::VerdictAck>
submit_verdict_cmd(AppState& /*state*/, std::string origin, std::string device_id,
                   std::string request_id, std::string payload_hash, std::string profile_id,
                   std::string host_instance, std::string nonce, std::string decision,
                   std::optional<bool> remember, std::optional<std::uint32_t> quiet_minutes,
                   std::optional<std::string> plugin, std::optional<std::string> tool) {
  // The decision and nonce are validated before the keychain is read.
  const std::optional<bool> denied = denied_for(decision);
  if (!denied)
    return err("unknown decision: " + decision);
  // The same trimmed nonce is signed into the verdict and later passed as the policy's source.
  const std::string trimmed_nonce(text::trim(nonce));
  if (trimmed_nonce.empty())
    return err(std::string("nonce required (from pending payload.nonce)"));

  // The key's secret is wiped when `key` goes out of scope, on every path below.
  auto key = stored_device_key();
  if (!key)
    return err(std::move(key).error());
  if (!*key)
    return err(std::string("no device key in keychain; re-enroll"));
  const crypto::DeviceKey& device_key = **key;
  auto token = stored_device_token();
  if (!token)
    return err(std::move(token).error());
  if (!*token)
    return err(std::string("no device token in keychain; re-enroll"));
  const std::string& device_token = **token;

  // The verdict id comes from the request id; for example, request "req_7" gives "vrd_req_7".
  const std::string verdict_id = "vrd_" + request_id;
  const std::string decided_at = crypto::utc_now_text();
  crypto::VerdictInput input;
  input.request_id = request_id;
  input.payload_hash = payload_hash;
  input.device_id = device_id;
  input.profile_id = profile_id;
  input.host_instance = host_instance;
  input.nonce = trimmed_nonce;
  input.verdict_id = verdict_id;
  input.decided_at = decided_at;
  input.denied = *denied;
  const json::Value body = crypto::build_signed_verdict(device_key, input);

  auto api = http::ApiClient::new_client(origin, http::build_http_client());
  auto ack = api.send_json<records::VerdictAck>(http::Method::Post, "/v1/app/verdicts",
                                                device_token, body);
  if (!ack)
    return err(ack.error().display());
  // A denial returns the acknowledgement unchanged; grants and policies are only considered after
  // an approval.
  if (*denied)
    return std::move(ack).value();

  std::vector<std::string> notes;
  // A missing quiet_minutes or a value of 0 arms no grant.
  const std::uint32_t minutes = quiet_minutes.value_or(0);
  // An absent plugin or tool becomes empty, so a requested grant or policy then fails with a note
  // rather than being sent.
  const std::string trimmed_plugin(plugin ? text::trim(*plugin) : std::string_view());
  const std::string trimmed_tool(tool ? text::trim(*tool) : std::string_view());
  if (minutes != 0) {
    auto armed = arm_session_grant(origin, device_token, device_key, device_id, profile_id,
                                   host_instance, trimmed_plugin, trimmed_tool, minutes);
    if (armed) {
      notes.push_back("quiet " + std::to_string(minutes) + "m armed");
    } else {
      const std::string& e = armed.error();
      // An inactive-device error is replaced by the fixed blocked note; any other error is kept
      // with a "grant: " prefix.
      std::string note = names_inactive_device(e) ? std::string(kGrantBlockedNote) : "grant: " + e;
      print_line("session grant arm failed (verdict still accepted): ", e);
      notes.push_back(std::move(note));
    }
  }
  if (remember.value_or(false)) {
    auto remembered = remember_durable_policy(origin, trimmed_plugin, trimmed_tool, trimmed_nonce);
    if (remembered) {
      notes.push_back("remembered durable policy");
    } else {
      print_line("remember policy failed (verdict still accepted): ", remembered.error());
      notes.push_back("remember: " + remembered.error());
    }
  }
  // For example, the status "accepted" with both notes becomes "accepted (quiet 15m armed", then
  // the separator, then "remembered durable policy)".
  if (!notes.empty())
    ack->status = ack->status + " (" + joined(notes) + ")";
  return std::move(ack).value();
}

} // namespace vt::app
