#pragma once
// Named slots in the OS credential store: one generic credential per slot, all under
// one service name. Every call goes to the store; nothing is kept between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keychain/credential_manager.hpp"
#include "util/result.hpp"

namespace vt::keychain {

inline constexpr std::string_view KEYCHAIN_SERVICE = "ca.vantrel.desktop";
inline constexpr std::string_view ACTIVE_SESSION_SLOT = "active-session-v1";
inline constexpr std::string_view IDENTITY_SLOT_PREFIX = "identity-session-v1::";
// Older single-value slots, in the order every walk over them uses.
inline constexpr std::array<std::string_view, 5> LEGACY_SESSION_SLOTS = {
    "device-p256-key", "device-token", "device-meta-json", "user-plane-token", "host-origin"};

// Limits checked before any store call.
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxValueCodeUnits = 1280;

// An error of the store layer; display() is the text embedded in the operations' errors.
struct StoreError {
  enum class Kind { NotFound, NoStorageAccess, PlatformFailure, BadEncoding, TooLong };
  Kind kind = Kind::PlatformFailure;
  std::uint32_t code = 0;  // NoStorageAccess, PlatformFailure
  std::string attribute;   // TooLong
  std::size_t limit = 0;   // TooLong

  std::string display() const;
};

// The text of a Windows error code ("Windows ERROR_NOT_FOUND", "Windows error code 5").
std::string windows_error_text(std::uint32_t code);
// The store error a failed system call's code stands for.
StoreError store_error_from_code(std::uint32_t code);

// The process-wide store used by the operations without an explicit manager: the
// platform's store (default_credential_manager()), created on first use unless one was
// installed before (tests install a memory store).
void set_credential_manager(std::shared_ptr<CredentialManager> manager);
std::shared_ptr<CredentialManager> credential_manager();

// The value of a slot, or none when the slot is missing or blank (a blank value stays stored).
Result<std::optional<std::string>> keychain_get(std::string_view slot);
// Creates or replaces the slot's value; on failure the previous value stays.
Status keychain_set(std::string_view slot, std::string_view value);
// Deletes the slot; a missing slot is success.
Status keychain_delete(std::string_view slot);

Result<std::optional<std::string>> keychain_get(CredentialManager& store, std::string_view slot);
Status keychain_set(CredentialManager& store, std::string_view slot, std::string_view value);
Status keychain_delete(CredentialManager& store, std::string_view slot);

// "identity-session-v1::" followed by the trimmed id; blank ids and ids holding "::", "/"
// or a NUL are refused with "invalid identity id for keychain slot".
Result<std::string> identity_slot_name(std::string_view identity_id);

}  // namespace vt::keychain
