#if defined(_WIN32)

#include "crypto/windows/os_random_windows.hpp"

#include <windows.h>
// windows.h first: these two need its types.
#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "crypto/os_random.hpp"

namespace vt::crypto {

namespace detail {

bool bcrypt_fill(std::uint8_t *out, unsigned long size) {
  // No algorithm handle: the system-preferred generator.
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool rtl_gen_random_fill(std::uint8_t *out, unsigned long size) {
  return RtlGenRandom(out, size) != FALSE;
}

void fill_from(std::span<std::uint8_t> out, RandomFill primary, RandomFill fallback) {
  // Both calls take a 32-bit length; larger requests go in pieces.
  constexpr std::size_t kMaxChunk = std::numeric_limits<unsigned long>::max();
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto chunk = static_cast<unsigned long>(std::min(out.size() - filled, kMaxChunk));
    std::uint8_t *at = out.data() + filled;
    if (!primary(at, chunk) && !fallback(at, chunk)) {
      std::fputs("fatal: the operating system's random source failed\n", stderr);
      std::abort();
    }
    filled += chunk;
  }
}

} // namespace detail

void os_random_fill(std::span<std::uint8_t> out) {
  detail::fill_from(out, detail::bcrypt_fill, detail::rtl_gen_random_fill);
}

} // namespace vt::crypto

#endif
