/*
 * Keeps one process-wide SessionPack behind a poisonable lock and loads it lazily from the
 * credential store. ensure_session_cache reads the active slot; when that slot is missing, it
 * gathers the five older slots and copies them into the active slot. Each getter first calls it,
 * then copies one field out under the lock. stored_device_key turns the base64url field into a
 * key, and the *_or_stored helpers prefer a non-blank argument to the stored value.
 */
#include "session/session_cache.hpp"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "crypto/wipe.hpp"
#include "encoding/base64url.hpp"
#include "keychain/keychain.hpp"
#include "text/text.hpp"

namespace vt::app {

namespace {

// A unique_ptr holds the cache so the test reset can swap in a fresh mutex; the function-local
// static is built once even when threads arrive together.
std::unique_ptr<SessionCache>& session_cache_slot() {
  static std::unique_ptr<SessionCache> SESSION_CACHE = std::make_unique<SessionCache>();
  return SESSION_CACHE;
}

std::string poisoned() { return std::string(kSessionCachePoisoned); }

// One field of the cached pack, loading the cache first; blank counts as none.
Result<std::optional<std::string>> stored_field(std::optional<std::string> SessionPack::*field) {
  // Loads before taking the lock, because ensure_session_cache takes the same non-re-entrant lock
  // itself.
  if (auto loaded = ensure_session_cache(); !loaded)
    return err(std::move(loaded).error());
  std::optional<std::string> value;
  {
    auto guard = init_session_cache().lock();
    if (guard.poisoned())
      return err(poisoned());
    if (guard->has_value())
      value = (**guard).*field;
  }
  // The field is copied under the lock and tested after release; whitespace-only text such as "  "
  // reads as none.
  if (!value || text::trim(*value).empty())
    return std::optional<std::string>();
  return value;
}

Result<std::string> argument_or_stored(const std::optional<std::string>& argument,
                                       Result<std::optional<std::string>> (*stored)(),
                                       std::string_view missing) {
  // An argument of "  " is blank after trimming and falls through to the stored value.
  if (argument) {
    const std::string_view trimmed = text::trim(*argument);
    if (!trimmed.empty())
      return std::string(trimmed);
  }
  auto value = stored();
  if (!value)
    return err(std::move(value).error());
  // The load worked but nothing is stored, so the caller's missing-value message is the error.
  if (!*value)
    return err(std::string(missing));
  return std::move(**value);
}

} // namespace

SessionCache& init_session_cache() { return *session_cache_slot(); }

void reset_session_cache_for_testing() { session_cache_slot() = std::make_unique<SessionCache>(); }

Status ensure_session_cache() {
  // Held across every store call of the load, so cache and store change together.
  auto guard = init_session_cache().lock();
  if (guard.poisoned())
    return err(poisoned());
  // Once the cache is loaded, the store is not read again, even when the cached pack is empty.
  if (guard->has_value())
    return {};

  auto active = keychain::keychain_get(keychain::ACTIVE_SESSION_SLOT);
  if (!active)
    return err(std::move(active).error());

  SessionPack pack;
  if (*active) {
    // A slot that is not a valid pack reads as the empty session and keeps its text.
    if (auto decoded = decode_session_pack(**active))
      pack = std::move(*decoded);
    // Wiped whether or not it decoded, because the pack holds its own copies.
    crypto::secure_wipe_text(**active);
  } else {
    // Listed in the same order as LEGACY_SESSION_SLOTS, so fields[i] receives slot i.
    const std::array<std::optional<std::string> SessionPack::*, 5> fields = {
        &SessionPack::device_key_b64, &SessionPack::device_token, &SessionPack::device_meta,
        &SessionPack::user_token, &SessionPack::origin};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto value = keychain::keychain_get(keychain::LEGACY_SESSION_SLOTS[i]);
      // Any read error ends the load with the cache still not loaded and nothing written.
      if (!value)
        return err(std::move(value).error());
      pack.*fields[i] = std::move(*value);
    }
    if (!pack.is_empty()) {
      // Best effort: when the write fails the migration simply runs again next start.
      if (auto text = encode_session_pack(pack)) {
        (void)keychain::keychain_set(keychain::ACTIVE_SESSION_SLOT, *text);
        crypto::secure_wipe_text(*text);
      }
    }
  }
  *guard = std::move(pack);
  return {};
}

Result<std::optional<std::string>> stored_origin() { return stored_field(&SessionPack::origin); }

Result<std::optional<std::string>> stored_device_token() {
  return stored_field(&SessionPack::device_token);
}

Result<std::optional<std::string>> stored_user_token() {
  return stored_field(&SessionPack::user_token);
}

Result<std::optional<crypto::DeviceKey>> stored_device_key() {
  auto field = stored_field(&SessionPack::device_key_b64);
  if (!field)
    return err(std::move(field).error());
  if (!*field)
    return std::optional<crypto::DeviceKey>();

  // Decodes the trimmed text, then wipes the text copy whether or not decoding worked.
  auto bytes = encoding::base64url_decode(text::trim(**field));
  crypto::secure_wipe_text(**field);
  if (!bytes)
    return err("keychain key b64: " + bytes.error());
  auto key = crypto::signing_key_from_bytes(*bytes);
  // Wipes the raw bytes once the key is built from them, also when building fails.
  crypto::secure_wipe(std::span<std::uint8_t>(*bytes));
  if (!key)
    return err(std::move(key).error());
  return std::optional<crypto::DeviceKey>(std::move(*key));
}

Result<std::string> origin_or_stored(const std::optional<std::string>& origin) {
  return argument_or_stored(origin, &stored_origin, "no host origin; enroll first");
}

Result<std::string> user_token_or_stored(const std::optional<std::string>& user_token) {
  return argument_or_stored(user_token, &stored_user_token, "no user-plane token; sign in again");
}

} // namespace vt::app
