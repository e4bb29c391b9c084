#pragma once
// SHA-256 over mbedTLS, for the PKCE challenge and the device key's signatures.

#include <array>
#include <cstdint>
#include <string_view>

namespace vt::crypto {

// The SHA-256 digest of the bytes of `message`. mbedTLS failing to hash is not recoverable:
// the process is ended.
std::array<std::uint8_t, 32> sha256(std::string_view message);

} // namespace vt::crypto
