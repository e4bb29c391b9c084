#include "session/session_commands.hpp"

#include <utility>

#include "crypto/wipe.hpp"
#include "keychain/command_scope.hpp"
#include "keychain/keychain.hpp"
#include "session/session_cache.hpp"
#include "session/session_pack.hpp"
#include "text/text.hpp"
#include "json/record.hpp"

namespace vt::app {

namespace {

std::string poisoned() { return std::string(kSessionCachePoisoned); }

// Wipes a command's own copy of a pack however the command ends.
class WipedOnExit {
public:
  explicit WipedOnExit(SessionPack& pack) : pack_(pack) {}
  ~WipedOnExit() { wipe_session_pack(pack_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
  SessionPack& pack_;
};

} // namespace

const json::RecordInfo& SessionStatus::json_record() {
  using S = SessionStatus;
  static const json::RecordInfo info =
      json::record<S>("SessionStatus", {
                                           json::field<&S::device>("device"),
                                           json::field<&S::has_device_key>("has_device_key"),
                                           json::field<&S::has_device_token>("has_device_token"),
                                           json::field<&S::has_user_token>("has_user_token"),
                                           json::field<&S::origin>("origin"),
                                       });
  return info;
}

std::string SessionStatus::serialize() const { return json::to_text(*this); }

Result<SessionStatus> load_session() {
  const keychain::CommandScope store_scope;
  SessionStatus status;
  {
    auto key = stored_device_key();
    if (!key)
      return err(std::move(key).error());
    status.has_device_key = key->has_value();
  } // the key is released (and wiped) here
  auto token = stored_device_token();
  if (!token)
    return err(std::move(token).error());
  status.has_device_token = token->has_value();
  if (*token)
    crypto::secure_wipe_text(**token);

  auto user = stored_user_token();
  if (!user)
    return err(std::move(user).error());
  status.has_user_token = user->has_value();
  if (*user)
    crypto::secure_wipe_text(**user);

  auto origin = stored_origin();
  if (!origin)
    return err(std::move(origin).error());
  status.origin = std::move(*origin);

  std::optional<std::string> meta;
  {
    auto guard = init_session_cache().lock();
    if (guard.poisoned())
      return err(poisoned());
    if (guard->has_value())
      meta = (**guard).device_meta;
  }
  if (meta && !text::trim(*meta).empty()) {
    auto device = records::EnrollUiResult::deserialize(*meta);
    if (!device)
      return err("meta decode: " + device.error());
    status.device = std::move(*device);
  }
  return status;
}

Status clear_session() {
  const keychain::CommandScope store_scope;
  // Held across the deletes, so no enrolment is stored between them and the reset.
  auto guard = init_session_cache().lock();
  if (guard.poisoned())
    return err(poisoned());
  Status first_failure = keychain::keychain_delete(keychain::ACTIVE_SESSION_SLOT);
  for (std::string_view slot : keychain::LEGACY_SESSION_SLOTS) {
    Status deleted = keychain::keychain_delete(slot);
    if (first_failure.ok())
      first_failure = std::move(deleted);
  }
  // Signed out for this run whatever the store did; a slot left behind would sign the next
  // start in again, so the caller hears about it.
  if (guard->has_value())
    wipe_session_pack(**guard);
  *guard = SessionPack{};
  return first_failure;
}

Status identity_snapshot_cmd(std::string_view identity_id) {
  const keychain::CommandScope store_scope;
  if (auto loaded = ensure_session_cache(); !loaded)
    return err(std::move(loaded).error());
  SessionPack pack;
  const WipedOnExit wipe_copy(pack);
  {
    auto guard = init_session_cache().lock();
    if (guard.poisoned())
      return err(poisoned());
    if (guard->has_value())
      pack = **guard;
  }
  auto slot = keychain::identity_slot_name(identity_id);
  if (!slot)
    return err(std::move(slot).error());
  if (pack.is_empty())
    return keychain::keychain_delete(*slot);

  auto text = encode_session_pack(pack);
  if (!text)
    return err(std::move(text).error());
  Status stored = keychain::keychain_set(*slot, *text);
  crypto::secure_wipe_text(*text);
  return stored;
}

Status identity_activate_cmd(std::string_view identity_id) {
  const keychain::CommandScope store_scope;
  auto slot = keychain::identity_slot_name(identity_id);
  if (!slot)
    return err(std::move(slot).error());
  auto saved = keychain::keychain_get(*slot);
  if (!saved)
    return err(std::move(saved).error());

  SessionPack pack;
  const WipedOnExit wipe_leftover(pack); // all of it when a step fails, or what moving it left
  if (*saved) {
    auto decoded = decode_session_pack(**saved);
    crypto::secure_wipe_text(**saved);
    if (!decoded)
      return err(std::move(decoded).error());
    pack = std::move(*decoded);
  }
  // Written again so the active slot holds the normalised form.
  auto text = encode_session_pack(pack);
  if (!text)
    return err(std::move(text).error());
  // Held across the store calls and the cache update, as the enrolment holds it: a sign-in
  // finishing meanwhile would otherwise leave the store and the cache with different sessions.
  auto guard = init_session_cache().lock();
  if (guard.poisoned()) {
    crypto::secure_wipe_text(*text);
    return err(poisoned());
  }
  Status stored = pack.is_empty() ? keychain::keychain_delete(keychain::ACTIVE_SESSION_SLOT)
                                  : keychain::keychain_set(keychain::ACTIVE_SESSION_SLOT, *text);
  crypto::secure_wipe_text(*text);
  if (!stored)
    return stored;
  Status legacy_failure;
  if (pack.is_empty()) {
    // Signed out: with the active slot gone, the next start would migrate these back, so one
    // left behind is reported, as clear_session does.
    for (std::string_view legacy : keychain::LEGACY_SESSION_SLOTS) {
      Status deleted = keychain::keychain_delete(legacy);
      if (legacy_failure.ok())
        legacy_failure = std::move(deleted);
    }
  }
  if (guard->has_value())
    wipe_session_pack(**guard); // the session that was active
  *guard = std::move(pack);
  return legacy_failure;
}

Status identity_delete_cmd(std::string_view identity_id) {
  const keychain::CommandScope store_scope;
  auto slot = keychain::identity_slot_name(identity_id);
  if (!slot)
    return err(std::move(slot).error());
  if (Status deleted = keychain::keychain_delete(*slot); !deleted)
    return deleted;
  const std::string_view id = std::string_view(*slot).substr(keychain::IDENTITY_SLOT_PREFIX.size());
  for (std::string_view legacy : keychain::LEGACY_SESSION_SLOTS) {
    std::string old_slot(legacy);
    old_slot.append("::").append(id);
    (void)keychain::keychain_delete(old_slot);
  }
  return {};
}

} // namespace vt::app
