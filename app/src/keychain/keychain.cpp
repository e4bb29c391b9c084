/*
 * Turns slot names into generic credentials and back. Each operation builds the slot's record with
 * build_entry, which checks UTF-8 and the user-name limit, then calls one method of a
 * CredentialManager and turns a failing status code into text through store_error_from_code and
 * StoreError::display. Secret values travel as UTF-16LE blobs in SecretBytes and are wiped as soon
 * as they are no longer needed. The overloads that take only a slot use one process-wide manager
 * held under a mutex, created from the platform default on first use unless set_credential_manager
 * installed another before.
 */
#include "keychain/keychain.hpp"

#include <mutex>
#include <utility>

#include "crypto/wipe.hpp"
#include "keychain/utf16_secret.hpp"
#include "text/text.hpp"

namespace vt::keychain {

// Known codes get their Windows constant name; any other code, including Secret Service failures
// such as 1359, prints as its decimal number, e.g. "Windows error code 1359".
std::string windows_error_text(std::uint32_t code) {
  switch (code) {
  case kCredErrorInvalidParameter:
    return "Windows ERROR_INVALID_PARAMETER";
  case kCredErrorInvalidFlags:
    return "Windows ERROR_INVALID_FLAGS";
  case kCredErrorNotFound:
    return "Windows ERROR_NOT_FOUND";
  case kCredErrorNoLogonSession:
    return "Windows ERROR_NO_SUCH_LOGON_SESSION";
  case kCredErrorBadUsername:
    return "Windows ERROR_BAD_USERNAME";
  default:
    return "Windows error code " + std::to_string(code);
  }
}

std::string StoreError::display() const {
  switch (kind) {
  case Kind::NotFound:
    return "No matching entry found in secure storage";
  case Kind::NoStorageAccess:
    return "Couldn't access platform secure storage: " + windows_error_text(code);
  case Kind::PlatformFailure:
    return "Platform secure storage failure: " + windows_error_text(code);
  case Kind::BadEncoding:
    return "Data is not UTF-8 encoded";
  case Kind::TooLong:
    return "Attribute '" + attribute + "' is longer than platform limit of " +
           std::to_string(limit) + " chars";
  }
  // Reached only when kind is none of the five cases above.
  return {};
}

// Only two codes get a kind of their own: 1168 becomes NotFound, 1312 NoStorageAccess, and every
// other code, kCredOk included, PlatformFailure; the code is kept for the message.
StoreError store_error_from_code(std::uint32_t code) {
  StoreError e;
  e.code = code;
  if (code == kCredErrorNotFound) {
    e.kind = StoreError::Kind::NotFound;
  } else if (code == kCredErrorNoLogonSession) {
    e.kind = StoreError::Kind::NoStorageAccess;
  } else {
    e.kind = StoreError::Kind::PlatformFailure;
  }
  return e;
}

namespace {

// Guards g_manager. credential_manager hands out a shared pointer, so a store replaced by
// set_credential_manager stays alive for calls already using it.
std::mutex g_manager_mutex;
std::shared_ptr<CredentialManager> g_manager;

StoreError bad_encoding() { return StoreError{StoreError::Kind::BadEncoding, 0, {}, 0}; }

StoreError too_long(std::string attribute, std::size_t limit) {
  return StoreError{StoreError::Kind::TooLong, 0, std::move(attribute), limit};
}

// The record of a slot without its blob. Only the user name has a limit worth checking;
// the other fields stay far below theirs.
Result<CredentialRecord, StoreError> build_entry(std::string_view slot) {
  // utf16_code_units serves here only as a check: an empty result marks text that is not valid
  // UTF-8.
  if (!utf16_code_units(slot)) return err(bad_encoding());
  // The limit is compared with the slot's UTF-8 byte count.
  if (slot.size() > kMaxUserNameBytes) return err(too_long("user", kMaxUserNameBytes));
  CredentialRecord record;
  record.target_name.reserve(slot.size() + 1 + KEYCHAIN_SERVICE.size());
  // The target name is the slot, a dot, then KEYCHAIN_SERVICE; the reserve above sizes it for
  // exactly that, so it is built with one allocation.
  record.target_name.append(slot).append(".").append(KEYCHAIN_SERVICE);
  record.user_name = std::string(slot);
  record.comment = kCredentialComment;
  return record;
}

std::string entry_error(const StoreError& e) { return "keychain entry: " + e.display(); }

std::string op_error(std::string_view op, std::string_view slot, const StoreError& e) {
  std::string out = "keychain ";
  out.append(op).append(" ").append(slot).append(": ").append(e.display());
  return out;
}

}  // namespace

// Affects later calls of the slot-only overloads; a null manager makes the next credential_manager
// call fall back to the platform default.
void set_credential_manager(std::shared_ptr<CredentialManager> manager) {
  std::lock_guard<std::mutex> lock(g_manager_mutex);
  g_manager = std::move(manager);
}

std::shared_ptr<CredentialManager> credential_manager() {
  std::lock_guard<std::mutex> lock(g_manager_mutex);
  // Created under the lock, so concurrent first calls share one store.
  if (!g_manager) g_manager = default_credential_manager();
  return g_manager;
}

Result<std::optional<std::string>> keychain_get(CredentialManager& store, std::string_view slot) {
  auto entry = build_entry(slot);
  if (!entry) return err(entry_error(entry.error()));

  SecretBytes blob;
  const std::uint32_t code = store.read(entry->target_name, blob);
  // A missing credential is not an error: the caller gets an empty optional.
  if (code == kCredErrorNotFound) return std::optional<std::string>();
  if (code != kCredOk) return err(op_error("get", slot, store_error_from_code(code)));

  auto text = utf16le_to_utf8(blob);
  // Wiped right after decoding, before any of the returns below.
  blob.wipe();
  if (!text) return err(op_error("get", slot, bad_encoding()));
  // A blank stored value counts as absent, the same as no credential; its text is wiped before
  // returning.
  if (text::is_blank(*text)) {
    crypto::secure_wipe_text(*text);
    return std::optional<std::string>();
  }
  // The value is moved into the result, and whatever remains in the moved-from string is wiped as
  // well.
  Result<std::optional<std::string>> out(std::optional<std::string>(std::move(*text)));
  crypto::secure_wipe_text(*text);
  return out;
}

Status keychain_set(CredentialManager& store, std::string_view slot, std::string_view value) {
  auto entry = build_entry(slot);
  if (!entry) return err(entry_error(entry.error()));

  const auto units = utf16_code_units(value);
  if (!units) return err(op_error("set", slot, bad_encoding()));
  // The limit counts UTF-16 code units, but the message states it in bytes, two per code unit.
  if (*units > kMaxValueCodeUnits) {
    return err(
        op_error("set", slot, too_long("password encoded as UTF-16", 2 * kMaxValueCodeUnits)));
  }
  // Fills the blob with units code units, two bytes each: "hé" is 2 units, so 4 bytes.
  utf8_to_utf16le(value, *units, entry->blob);
  const std::uint32_t code = store.write(*entry);
  // Wiped right after the write, whatever its result, rather than only when the record is
  // destroyed.
  entry->blob.wipe();
  if (code != kCredOk) return err(op_error("set", slot, store_error_from_code(code)));
  return {};
}

Status keychain_delete(CredentialManager& store, std::string_view slot) {
  auto entry = build_entry(slot);
  if (!entry) return err(entry_error(entry.error()));
  const std::uint32_t code = store.remove(entry->target_name);
  // Deleting a credential that does not exist succeeds, so deleting twice is not an error.
  if (code == kCredOk || code == kCredErrorNotFound) return {};
  return err(op_error("delete", slot, store_error_from_code(code)));
}

// These overloads use the process-wide store from credential_manager.
Result<std::optional<std::string>> keychain_get(std::string_view slot) {
  return keychain_get(*credential_manager(), slot);
}

Status keychain_set(std::string_view slot, std::string_view value) {
  return keychain_set(*credential_manager(), slot, value);
}

Status keychain_delete(std::string_view slot) {
  return keychain_delete(*credential_manager(), slot);
}

// The slot is IDENTITY_SLOT_PREFIX followed by the trimmed id, so " a " and "a" name the same
// slot.
Result<std::string> identity_slot_name(std::string_view identity_id) {
  const std::string_view id = text::trim(identity_id);
  // A NUL would cut the target name short in the platform stores (they take C strings), so
  // one id could name the slot of another.
  if (id.empty() || id.find("::") != std::string_view::npos ||
      id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) {
    // Empty ids and ids containing "::" or '/' are refused too.
    return err(std::string("invalid identity id for keychain slot"));
  }
  std::string slot(IDENTITY_SLOT_PREFIX);
  slot.append(id);
  return slot;
}

}  // namespace vt::keychain
