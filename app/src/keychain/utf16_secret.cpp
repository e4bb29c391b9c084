/*
 * Converts secret text between UTF-8 and UTF-16LE in two passes each way. utf16_code_units
 * validates the UTF-8 and counts its units, so utf8_to_utf16le can zero-fill the output once at
 * its final size and then write into it. utf16le_to_utf8 walks the bytes once to total the UTF-8
 * length, allocates the string at that length, and walks again to fill it. next_code_point and
 * for_each_utf16le are the decoders the two directions share.
 */
#include "keychain/utf16_secret.hpp"

#include <cstdint>

namespace vt::keychain {

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Returns false on any malformed,
// overlong or surrogate sequence, or a code point above U+10FFFF.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  // Reads each byte as unsigned, so bit tests on bytes at or above 0x80 do not depend on the
  // signedness of char.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Rejects a sequence cut off by the end of the text; the caller's loop ensures i < s.size() on
  // entry, so the subtraction cannot wrap.
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below min 0x80, so it fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

void put_unit(std::uint8_t* out, std::size_t& pos, char16_t unit) {
  out[pos++] = static_cast<std::uint8_t>(unit & 0xFF);
  out[pos++] = static_cast<std::uint8_t>(unit >> 8);
}

std::size_t utf8_length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Walks UTF-16LE code points; calls f(cp) for each. False on an unpaired surrogate.
template <class F> bool for_each_utf16le(const SecretBytes& bytes, F&& f) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // Low byte first, so the bytes 41 00 give the unit 0x0041.
    const char32_t u = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return false;
      const char32_t lo = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      f(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      f(u);
    }
  }
  return true;
}

}  // namespace

std::optional<std::size_t> utf16_code_units(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < utf8.size()) {
    if (!next_code_point(utf8, i, cp)) return std::nullopt;
    // A character at or above U+10000 becomes a surrogate pair, which is two units.
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

void utf8_to_utf16le(std::string_view utf8, std::size_t units, SecretBytes& out) {
  out.assign_zeroed(2 * units);
  std::size_t i = 0;
  std::size_t pos = 0;
  char32_t cp = 0;
  // When the text holds more code units than units, or turns out invalid, writing stops early and
  // the rest of out stays zero.
  while (i < utf8.size() && pos < out.size()) {
    if (!next_code_point(utf8, i, cp)) break;
    if (cp >= 0x10000) {
      // A surrogate pair that would not fit in the space left is not written half.
      if (pos + 4 > out.size()) break;
      const char32_t v = cp - 0x10000;
      put_unit(out.data(), pos, static_cast<char16_t>(0xD800 + (v >> 10)));
      put_unit(out.data(), pos, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put_unit(out.data(), pos, static_cast<char16_t>(cp));
    }
  }
}

std::optional<std::string> utf16le_to_utf8(const SecretBytes& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::size_t length = 0;
  if (!for_each_utf16le(bytes, [&](char32_t cp) { length += utf8_length(cp); })) {
    return std::nullopt;
  }
  // Sized from the first pass, so the writes below fill it exactly and the string never grows.
  std::optional<std::string> result(std::in_place, length, '\0');
  std::string& out = *result;
  std::size_t pos = 0;
  // The second walk's result is ignored because the first walk already accepted the same bytes.
  for_each_utf16le(bytes, [&](char32_t cp) {
    if (cp < 0x80) {
      out[pos++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[pos++] = static_cast<char>(0xC0 | (cp >> 6));
      out[pos++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[pos++] = static_cast<char>(0xE0 | (cp >> 12));
      out[pos++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[pos++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[pos++] = static_cast<char>(0xF0 | (cp >> 18));
      out[pos++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[pos++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[pos++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  });
  return result;
}

}  // namespace vt::keychain
