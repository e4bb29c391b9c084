/*
 * UTF-8 text helpers over string_view: trimming by the Unicode White_Space property, validity
 * checks, lossy repair, character counts, NFC and upper-casing through ICU, and UTF-16 conversion.
 * Every function steps through decode_utf8, which reports a code point, a byte length and validity
 * for the character at an offset. Each function treats invalid bytes its own way: trim stops at
 * them, is_valid_utf8 fails on them and from_utf8_lossy replaces them. When ICU fails, nfc and
 * to_upper return their input or its repaired copy instead of an error.
 */
#include "text/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace vt::text {
namespace {

// The start of the last character of s (s not empty): back over at most three
// continuation bytes, provided they and their lead form one well-formed character
// that ends s; otherwise the last byte alone.
std::size_t last_char_start(std::string_view s) {
  // Example: "aé" ends with a lead byte and one continuation byte. At back 2 the lead decodes as a
  // two-byte character, so the result is n-2. For "a" followed by a stray continuation byte, back
  // 2 reaches 'a', whose length 1 is not 2, so the result is n-1.
  std::size_t n = s.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) != 0x80) {
      Utf8Step step = decode_utf8(s, n - back);
      return step.valid && step.len == back ? n - back : n - 1;
    }
  }
  return n - 1;
}

} // namespace

void append_utf8(std::string &out, char32_t cp) {
  // Example: 0xE9 is below 0x800, so it takes two bytes, 0xC3 0xA9 (0xC0|3 and 0x80|0x29).
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    Utf8Step step = decode_utf8(s, 0);
    // Invalid bytes stop trimming just as a non-space character does, so the result may begin or
    // end with them.
    if (!step.valid || !u_isUWhiteSpace(static_cast<UChar32>(step.cp)))
      break;
    s.remove_prefix(step.len);
  }
  while (!s.empty()) {
    // The back end is walked by whole characters, so a multi-byte space such as U+3000 is removed
    // as one unit.
    std::size_t start = last_char_start(s);
    Utf8Step step = decode_utf8(s, start);
    if (!step.valid || !u_isUWhiteSpace(static_cast<UChar32>(step.cp)))
      break;
    s.remove_suffix(s.size() - start);
  }
  // The result is a view into s, so the caller's storage must outlive it.
  return s;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Utf8Step step = decode_utf8(s, i);
    if (!step.valid)
      return false;
    i += step.len;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Step step = decode_utf8(s, i);
    if (step.valid) {
      // Valid characters are copied byte for byte. Each invalid step, of the length decode_utf8
      // reports, becomes one fixed three-byte replacement sequence.
      out.append(s.data() + i, step.len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.len;
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts decode steps, so each invalid step decode_utf8 reports counts as one character.
  for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).len)
    ++n;
  return n;
}

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *norm = icu::Normalizer2::getNFCInstance(status);
  std::string valid;
  // Invalid input is repaired first, so ICU sees only well-formed UTF-8 and every fallback returns
  // the repaired text.
  if (!is_valid_utf8(s)) {
    valid = from_utf8_lossy(s);
    s = valid;
  }
  if (U_FAILURE(status))
    return std::string(s);
  // Fast path: text that is already NFC is copied without running the normalizer.
  if (norm->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), status) &&
      U_SUCCESS(status)) {
    return std::string(s);
  }
  // The reset is needed because a failed check leaves status set, and ICU calls return at once
  // when given a failure code.
  status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  norm->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                      status);
  if (U_FAILURE(status))
    return std::string(s);
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Step step = decode_utf8(s, i);
    char32_t cp = step.cp;
    // Example: U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800+0x3D = 0xD83D and the low
    // unit is 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += step.len;
  }
  return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate joins only with the low surrogate right after it. For example, 0xD83D
    // 0xDE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return err(std::string("invalid utf-16: lone surrogate found"));
    }
    append_utf8(out, c);
  }
  return out;
}

std::string to_upper(std::string_view s) {
  std::u16string src = utf8_to_utf16(s);
  // Eight spare units cover small growth, such as ß becoming SS. On overflow ICU reports the
  // length it needs, and the second attempt allocates exactly that.
  std::u16string dst(src.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToUpper(
        reinterpret_cast<UChar *>(dst.data()), static_cast<int32_t>(dst.size()),
        reinterpret_cast<const UChar *>(src.data()), static_cast<int32_t>(src.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      dst.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status))
      break;
    dst.resize(static_cast<std::size_t>(n));
    auto out = utf16_to_utf8(dst);
    // If the result cannot be re-encoded, the lossy copy of the input comes back, not upper-cased.
    return out ? std::move(out).value() : from_utf8_lossy(s);
  }
  // Reached after any other ICU failure or a second overflow; the input comes back unchanged.
  return std::string(s);
}

} // namespace vt::text
