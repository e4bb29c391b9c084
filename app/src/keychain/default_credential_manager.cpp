/*
 * Picks the platform credential store: the Credential Manager backend on Windows, elsewhere a
 * Secret Service store whose items carry KEYCHAIN_SERVICE as their service attribute.
 */
#include <memory>
#include <string>

#include "keychain/credential_manager.hpp"
#include "keychain/keychain.hpp"

#ifndef _WIN32
#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"
#endif

namespace vt::keychain {

std::shared_ptr<CredentialManager> default_credential_manager() {
#ifdef _WIN32
  return make_windows_credential_manager();
#else
  return std::make_shared<SecretServiceCredentialManager>(std::string(KEYCHAIN_SERVICE));
#endif
}

}  // namespace vt::keychain
