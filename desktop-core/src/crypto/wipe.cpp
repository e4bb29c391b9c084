/*
 * Zeroes a byte span through mbedTLS's zeroize call, skipping empty spans.
 */
#include "crypto/wipe.hpp"

#include <mbedtls/platform_util.h>

namespace vt::crypto {

void secure_wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty())
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
}

} // namespace vt::crypto
