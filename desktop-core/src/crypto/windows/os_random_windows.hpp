#pragma once
// Pieces of the Windows random source, open to its tests so the fallback path can be driven.

#include <cstdint>
#include <span>

namespace vt::crypto::detail {

// Fills size bytes at out; false when the source failed.
using RandomFill = bool (*)(std::uint8_t *out, unsigned long size);

// BCryptGenRandom with the system-preferred generator.
bool bcrypt_fill(std::uint8_t *out, unsigned long size);
// SystemFunction036 (RtlGenRandom) from advapi32.
bool rtl_gen_random_fill(std::uint8_t *out, unsigned long size);

// Fills out from primary, falling back to fallback for a piece primary could not fill;
// when both fail the process aborts.
void fill_from(std::span<std::uint8_t> out, RandomFill primary, RandomFill fallback);

} // namespace vt::crypto::detail
