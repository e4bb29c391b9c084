#pragma once
// Unicode helpers over ICU. Inputs are UTF-8; invalid sequences are treated as
// U+FFFD where a character has to be looked at.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::text {

// Removes the characters with the White_Space property (U+0020, U+0085, U+3000, ...;
// not U+200B) from both ends.
std::string_view trim(std::string_view s);

// True when nothing is left after trim.
bool is_blank(std::string_view s);

// Canonical composition (NFC, not NFKC): U+212B becomes U+00C5, U+FB01 stays.
std::string nfc(std::string_view s);

// Full Unicode upper-case mapping in the root locale ("ß" becomes "SS").
std::string to_upper(std::string_view s);

// Number of Unicode scalar values (each invalid subsequence counts as one).
std::size_t char_count(std::string_view s);

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Replaces each maximal invalid subpart by one U+FFFD.
std::string from_utf8_lossy(std::string_view s);

// UTF-8 to UTF-16 (invalid input decoded lossily) and back; a lone surrogate is the
// error "invalid utf-16: lone surrogate found".
std::u16string utf8_to_utf16(std::string_view s);
Result<std::string> utf16_to_utf8(std::u16string_view s);

}  // namespace vt::text
