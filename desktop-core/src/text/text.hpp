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

// One step of UTF-8 decoding at s[i] (i < s.size()): a well-formed character, or the
// maximal invalid subpart (len bytes; truncated when it is a valid start cut off by
// the end of s).
struct Utf8Step {
  char32_t cp; // U+FFFD when not valid
  unsigned len;
  bool valid;
  bool truncated;
};
inline Utf8Step decode_utf8(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80)
    return {c, 1, true, false};
  unsigned len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return {0xFFFD, 1, false, false};
  }
  for (unsigned k = 1; k < len; ++k) {
    if (i + k >= s.size())
      return {0xFFFD, k, false, true};
    auto d = static_cast<unsigned char>(s[i + k]);
    if (d < lo || d > hi)
      return {0xFFFD, k, false, false};
    cp = (cp << 6) | (d & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, len, true, false};
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string &out, char32_t cp);

// UTF-8 to UTF-16 (invalid input decoded lossily) and back; a lone surrogate is the
// error "invalid utf-16: lone surrogate found".
std::u16string utf8_to_utf16(std::string_view s);
Result<std::string> utf16_to_utf8(std::u16string_view s);

} // namespace vt::text
