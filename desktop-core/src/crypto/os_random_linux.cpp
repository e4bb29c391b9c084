#if !defined(_WIN32)

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "crypto/os_random.hpp"

namespace vt::crypto {

void os_random_fill(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // Large requests may come back short; a signal may interrupt a wait for the pool.
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < out.size()) {
    std::fputs("fatal: the operating system's random source failed\n", stderr);
    std::abort();
  }
}

} // namespace vt::crypto

#endif
