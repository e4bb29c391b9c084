#pragma once
// Overwrites secret bytes with zeros in a way the optimiser may not drop.

#include <cstdint>
#include <span>

namespace vt::crypto {

void secure_wipe(std::span<std::uint8_t> bytes);

} // namespace vt::crypto
