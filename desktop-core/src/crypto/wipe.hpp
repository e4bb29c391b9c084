#pragma once
// Overwrites secrets with zeros in a way the optimiser may not drop. Header-only and standard
// C++ only: the Windows credential backend, built with nothing but the Windows API, wipes with
// these too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vt::crypto {

// Stores through a volatile pointer are observable behaviour, so none of them is removed.
inline void secure_wipe(std::span<std::uint8_t> bytes) noexcept {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    p[i] = 0;
}

// Zeroes every byte a text holding a secret may occupy and empties it. That is its whole
// capacity: what lies past size() after a shrink or a move, and a short text's buffer inside
// the string object, which capacity() covers as well.
inline void secure_wipe_text(std::string& text) noexcept {
  text.resize(text.capacity()); // never reallocates
  secure_wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

} // namespace vt::crypto
