#pragma once
// The Linux credential store: one Secret Service item per credential, found by the
// attributes (service, target). The item's label is the target name and its secret the
// UTF-16LE blob as bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "keychain/credential_manager.hpp"

namespace vt::keychain {

// The code reported for a Secret Service failure that is neither "not found" nor
// "store unreachable" (ERROR_INTERNAL_ERROR).
inline constexpr std::uint32_t kCredErrorInternal = 1359;

class SecretServiceCredentialManager : public CredentialManager {
public:
  // service: the value of the items' "service" attribute.
  explicit SecretServiceCredentialManager(std::string service);

  std::uint32_t read(const std::string& target_name, SecretBytes& blob) override;
  std::uint32_t write(const CredentialRecord& record) override;
  std::uint32_t remove(const std::string& target_name) override;

private:
  std::string service_;
};

}  // namespace vt::keychain
