#if defined(_WIN32)

// The Credential Manager backend: one generic credential per target name, through
// CredReadW / CredWriteW / CredDeleteW. Windows API and the standard library only.

#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <limits>
#include <memory>
#include <string>

#include "crypto/wipe.hpp"
#include "keychain/credential_manager.hpp"

namespace vt::keychain {
namespace {

// The code of the failure just reported by a system call. A failure must never read as
// success, so a missing code becomes a generic failure.
std::uint32_t last_error() {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : code;
}

// UTF-8 to UTF-16 for the API's wide texts. Returns ERROR_SUCCESS or the conversion's error.
std::uint32_t widen(const std::string &text, std::wstring &out) {
  out.clear();
  if (text.empty())
    return ERROR_SUCCESS;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return ERROR_INVALID_PARAMETER;
  }
  const int in_len = static_cast<int>(text.size());
  const int len =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_len, nullptr, 0);
  if (len <= 0)
    return last_error();
  out.resize(static_cast<std::size_t>(len));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_len, out.data(), len) !=
      len) {
    return last_error();
  }
  return ERROR_SUCCESS;
}

// An optional field: an empty text is passed as no text at all.
LPWSTR optional_text(std::wstring &text) { return text.empty() ? nullptr : text.data(); }

// Wipes the secret of a record returned by CredReadW, then frees it.
struct CredentialFree {
  void operator()(PCREDENTIALW cred) const {
    if (cred->CredentialBlob != nullptr && cred->CredentialBlobSize > 0) {
      crypto::secure_wipe({cred->CredentialBlob, cred->CredentialBlobSize});
    }
    CredFree(cred);
  }
};

class WindowsCredentialManager final : public CredentialManager {
public:
  std::uint32_t read(const std::string &target_name, SecretBytes &blob) override {
    std::wstring target;
    if (const std::uint32_t rc = widen(target_name, target); rc != ERROR_SUCCESS)
      return rc;
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw))
      return last_error();
    const std::unique_ptr<CREDENTIALW, CredentialFree> cred(raw);
    blob = SecretBytes(cred->CredentialBlob, cred->CredentialBlob ? cred->CredentialBlobSize : 0);
    return ERROR_SUCCESS;
  }

  std::uint32_t write(const CredentialRecord &record) override {
    std::wstring target, user, alias, comment;
    for (const auto &[in, out] :
         {std::pair{&record.target_name, &target}, std::pair{&record.user_name, &user},
          std::pair{&record.target_alias, &alias}, std::pair{&record.comment, &comment}}) {
      if (const std::uint32_t rc = widen(*in, *out); rc != ERROR_SUCCESS)
        return rc;
    }
    if (record.blob.size() > std::numeric_limits<DWORD>::max())
      return ERROR_INVALID_PARAMETER;

    CREDENTIALW cred{};
    cred.Flags = record.flags;
    cred.Type = record.type;
    cred.TargetName = target.data();
    cred.Comment = optional_text(comment);
    cred.CredentialBlobSize = static_cast<DWORD>(record.blob.size());
    // The API takes a non-const pointer but only reads the blob.
    cred.CredentialBlob = const_cast<LPBYTE>(record.blob.data());
    cred.Persist = record.persist;
    cred.AttributeCount = 0;
    cred.Attributes = nullptr;
    cred.TargetAlias = optional_text(alias);
    cred.UserName = optional_text(user);
    if (!CredWriteW(&cred, 0))
      return last_error();
    return ERROR_SUCCESS;
  }

  std::uint32_t remove(const std::string &target_name) override {
    std::wstring target;
    if (const std::uint32_t rc = widen(target_name, target); rc != ERROR_SUCCESS)
      return rc;
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0))
      return last_error();
    return ERROR_SUCCESS;
  }
};

} // namespace

std::shared_ptr<CredentialManager> make_windows_credential_manager() {
  return std::make_shared<WindowsCredentialManager>();
}

} // namespace vt::keychain

#endif
