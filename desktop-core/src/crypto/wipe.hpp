#pragma once
// Overwrites secret bytes with zeros in a way the optimiser may not drop.

#include <cstdint>
#include <span>
#include <string>

namespace vt::crypto {

void secure_wipe(std::span<std::uint8_t> bytes);
// Wipes the whole buffer of the string (its capacity), then empties it.
void secure_wipe(std::string& text);

}  // namespace vt::crypto
