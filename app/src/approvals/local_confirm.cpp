/*
 * Always fails with kBiometricUnavailable and never reads the reason argument.
 */
#include "approvals/local_confirm.hpp"

namespace vt::app {

Result<std::string> local_biometric_confirm(std::string /*reason*/) {
  return err(std::string(kBiometricUnavailable));
}

} // namespace vt::app
