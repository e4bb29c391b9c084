#pragma once
// The credential-store seam: read, write and delete one generic credential by its
// target name. Each backend (memory for tests, Secret Service on Linux, Credential
// Manager on Windows) implements this interface and nothing more; target names,
// limits, the UTF-16 blob, zeroing and error texts live once above it (keychain.hpp).
//
// Standard C++ only (crypto/wipe.hpp is too): the Windows backend is built with nothing but
// the Windows API.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/wipe.hpp"

namespace vt::keychain {

// Windows-style status codes reported by every backend.
inline constexpr std::uint32_t kCredOk = 0;                      // ERROR_SUCCESS
inline constexpr std::uint32_t kCredErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t kCredErrorInvalidFlags = 1004;    // ERROR_INVALID_FLAGS
inline constexpr std::uint32_t kCredErrorNotFound = 1168;        // ERROR_NOT_FOUND
inline constexpr std::uint32_t kCredErrorNoLogonSession = 1312;  // ERROR_NO_SUCH_LOGON_SESSION
inline constexpr std::uint32_t kCredErrorBadUsername = 2202;     // ERROR_BAD_USERNAME

// Record field values.
inline constexpr std::uint32_t kCredTypeGeneric = 1;        // CRED_TYPE_GENERIC
inline constexpr std::uint32_t kCredPersistEnterprise = 3;  // CRED_PERSIST_ENTERPRISE

// The fixed comment of every record we write; nothing reads it back.
inline constexpr const char* kCredentialComment = "vantrel keychain v1";

// Bytes of a secret that are overwritten with zeros when cleared, replaced or destroyed.
// Its size is fixed when it is filled, so no reallocation leaves a stale copy behind.
class SecretBytes {
public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : bytes_(n) {}
  SecretBytes(const void* data, std::size_t n)
      : bytes_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n) {
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  // Zeroes the bytes and makes the buffer empty.
  void wipe() {
    crypto::secure_wipe(bytes_);
    bytes_.clear();
  }
  // Replaces the contents with a zeroed buffer of n bytes.
  void assign_zeroed(std::size_t n) {
    wipe();
    bytes_.resize(n);
  }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

private:
  std::vector<std::uint8_t> bytes_;
};

// One generic credential as it is written. Texts are UTF-8; a backend that needs
// another form (UTF-16 for CredWriteW) converts them itself.
struct CredentialRecord {
  std::uint32_t type = kCredTypeGeneric;
  std::string target_name;   // "{slot}.ca.vantrel.desktop"; the record is found by this alone
  std::string user_name;     // the slot name
  std::string target_alias;  // always empty
  std::string comment;       // kCredentialComment
  SecretBytes blob;          // the value as UTF-16LE code units, no terminator
  std::uint32_t persist = kCredPersistEnterprise;
  std::uint32_t flags = 0;  // no flags, no attributes
};

class CredentialManager {
public:
  virtual ~CredentialManager() = default;

  // Reads the generic credential named target_name into blob (replacing its contents).
  // Returns kCredOk, kCredErrorNotFound when there is none, kCredErrorNoLogonSession
  // when the store cannot be reached, or any other code for a platform failure.
  virtual std::uint32_t read(const std::string& target_name, SecretBytes& blob) = 0;

  // Creates the credential or replaces the one with the same target name. On failure
  // the previous credential must be left as it was.
  virtual std::uint32_t write(const CredentialRecord& record) = 0;

  // Deletes the generic credential named target_name; kCredErrorNotFound when absent.
  virtual std::uint32_t remove(const std::string& target_name) = 0;
};

// The store of this platform: Secret Service on Linux, Credential Manager on Windows.
std::shared_ptr<CredentialManager> default_credential_manager();

#ifdef _WIN32
// Implemented by the Credential Manager backend (backends/windows).
std::shared_ptr<CredentialManager> make_windows_credential_manager();
#endif

}  // namespace vt::keychain
