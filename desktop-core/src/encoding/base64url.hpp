#pragma once
// base64url (RFC 4648, section 5) without padding. The decoder is strict: it accepts only
// the canonical unpadded form and stops at the first fault with a fixed text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vt::encoding {

// Encodes bytes with the URL-safe alphabet and no "=" padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Decodes unpadded base64url. Error texts:
//   "Invalid symbol {byte}, offset {pos}."      a byte outside the alphabet, or a "=" that is
//                                               not trailing padding
//   "Invalid padding"                           trailing "=" padding (never accepted)
//   "Invalid input length: {len}"               a lone last character (len % 4 == 1)
//   "Invalid last symbol {byte}, offset {pos}." the last character carries leftover bits
// The result's buffer is allocated once at its final size, so a decoded secret leaves no
// stray copies behind; wiping it is the caller's job.
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

} // namespace vt::encoding
