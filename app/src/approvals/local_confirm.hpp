#pragma once
// Local biometric confirmation of an approval. This system offers none, so the command
// always fails with a text that points the user to another approval method.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::app {

inline constexpr std::string_view kBiometricUnavailable =
    "biometric_unavailable: no Touch ID / Hello available on this device. Switch approval "
    "method to Simple or Confirm in Approvals settings.";

// Always the error above, whatever the reason.
Result<std::string> local_biometric_confirm(std::string reason);

} // namespace vt::app
