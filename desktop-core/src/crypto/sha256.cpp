/*
 * Computes a one-shot SHA-256 digest with mbedTLS and ends the process when the library reports a
 * failure.
 */
#include "crypto/sha256.hpp"

#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include <cstdio>
#include <cstdlib>

namespace vt::crypto {

std::array<std::uint8_t, 32> sha256(std::string_view message) {
  std::array<std::uint8_t, 32> digest{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
#if MBEDTLS_VERSION_MAJOR >= 3
  // The final 0 selects SHA-256 rather than SHA-224; mbedTLS 3 names the call without the _ret
  // suffix of 2.x.
  const int rc = mbedtls_sha256(bytes, message.size(), digest.data(), 0);
#else
  const int rc = mbedtls_sha256_ret(bytes, message.size(), digest.data(), 0);
#endif
  if (rc != 0) {
    std::fputs("fatal: sha-256\n", stderr);
    std::abort();
  }
  return digest;
}

} // namespace vt::crypto
