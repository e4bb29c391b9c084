#pragma once
// The public roots compiled into the binary (generated at build time from the system's
// Mozilla certificate set); the machine's own certificate store is never consulted.

#include <string_view>

namespace vt::http {

// PEM text of every built-in root certificate.
std::string_view builtin_trust_anchors();

} // namespace vt::http
