#pragma once
// The operating system's secure random source, behind one function. Linux reads
// getrandom(2); Windows uses BCryptGenRandom with RtlGenRandom as fallback (crypto/windows/).

#include <cstdint>
#include <span>

namespace vt::crypto {

// Fills every byte of out. A failure of the source is fatal: the process aborts with a short
// message on standard error.
void os_random_fill(std::span<std::uint8_t> out);

} // namespace vt::crypto
