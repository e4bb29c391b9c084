#pragma once
// The process-wide session cache: one lock around the not-yet-loaded or loaded
// SessionPack, filled once from the credential store (with the migration of the older
// single-value slots), and the getters through which commands find origin, tokens and key.
//
// Lock rules: the lock is not re-entrant, so ensure_session_cache() is called before the
// lock is taken, never inside it. Every holder checks guard.poisoned() right after taking
// it and then fails with kSessionCachePoisoned, leaving the value untouched.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/device_key.hpp"
#include "session/session_pack.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

namespace vt::app {

inline constexpr std::string_view kSessionCachePoisoned = "keychain cache lock poisoned";

// Empty optional: not loaded. A loaded pack may be the empty pack.
using SessionCache = PoisonMutex<std::optional<SessionPack>>;

// SESSION_CACHE, created on first use (exactly once, also when threads arrive together).
SessionCache& init_session_cache();

// Loads the cache from the store if it is not loaded. Store errors are returned and leave
// it not loaded; an undecodable active slot loads as the empty pack.
Status ensure_session_cache();

// The fields of the cached pack; none when absent or blank, otherwise the text as stored.
Result<std::optional<std::string>> stored_origin();
Result<std::optional<std::string>> stored_device_token();
Result<std::optional<std::string>> stored_user_token();
// The device key from the cached pack; none when absent or blank. Errors:
// "keychain key b64: {}" and those of crypto::signing_key_from_bytes.
Result<std::optional<crypto::DeviceKey>> stored_device_key();

// The trimmed argument when it is not blank, else the stored value, else
// "no host origin; enroll first" / "no user-plane token; sign in again".
Result<std::string> origin_or_stored(const std::optional<std::string>& origin);
Result<std::string> user_token_or_stored(const std::optional<std::string>& user_token);

// Tests only: replaces SESSION_CACHE with a fresh, unpoisoned, not-loaded cache. Nothing
// may hold or use the old cache while this runs.
void reset_session_cache_for_testing();

} // namespace vt::app
