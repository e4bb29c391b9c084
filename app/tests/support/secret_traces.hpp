#pragma once
// Looking for what a dropped secret left in memory the test can still read.

#include <cstddef>
#include <string_view>

namespace vt::testing {

// Whether any four bytes in a row of `secret` are still among the `size` bytes at `storage`.
inline bool holds_piece_of(const void* storage, std::size_t size, std::string_view secret) {
  const std::string_view bytes(static_cast<const char*>(storage), size);
  for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
    if (bytes.find(secret.substr(i, 4)) != std::string_view::npos)
      return true;
  }
  return false;
}

} // namespace vt::testing
