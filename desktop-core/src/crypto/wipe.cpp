#include "crypto/wipe.hpp"

#include <mbedtls/platform_util.h>

namespace vt::crypto {

void secure_wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
}

void secure_wipe(std::string& text) {
  // Every byte up to the capacity may have held part of the secret.
  text.resize(text.capacity());
  if (!text.empty()) mbedtls_platform_zeroize(text.data(), text.size());
  text.clear();
}

}  // namespace vt::crypto
