/*
 * Turns JSON values into compact text, and into the short descriptions used in type-error
 * messages. write_value switches on the value's kind. It recurses through write_joined for arrays
 * and objects, and sends numbers to write_u64, write_i64 or write_double and strings to
 * write_string. write_string looks up each byte in the kEscape table to decide how to write it.
 * describe reuses the same number writers and formats strings with append_described_string, whose
 * escaping differs from the JSON escaping.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vt::json {
namespace {

// 0: written as is; otherwise the letter of a two-character escape, or 'u'.
constexpr std::array<char, 256> kEscape = [] {
  // Brace-initialisation zeroes the table, so every byte not set below is written raw, including
  // all bytes from 0x80 up.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Debug-style escaping for the text inside a description.
void append_described_string(std::string &out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\0':
      out += "\\0";
      continue;
    default:
      break;
    }
    unsigned cp = c;
    bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c1)
      cp = static_cast<unsigned char>(s[++i]);
    if (cp < 0x20 || cp == 0x7F || c1) {
      out += "\\u{";
      if (cp >= 0x10)
        out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
      out += '}';
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

} // namespace

void write_u64(std::string &out, std::uint64_t n) {
  // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_i64(std::string &out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_double(std::string &out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
  char buf[40];
  // Scientific form with no precision gives the shortest digits that read back as the same double.
  // For example 123.45 gives "1.2345e+02".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  digits.reserve(17);
  // Only the digits are kept, without the point: "1.2345e+02" gives digits "12345" and exp 2.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.')
      digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      // When every digit falls before the point, zeros pad up to it. For example 1e+03 gives "1" +
      // "000" + ".0" = "1000.0". Otherwise the point is placed after exp+1 digits: 12345 with exp
      // 2 gives "123.45".
      if (n <= exp + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exp + 1 - n), '0');
        out += ".0";
      } else {
        out.append(digits, 0, static_cast<std::size_t>(exp + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exp + 1));
      }
    } else {
      // For a negative exponent, -exp-1 zeros follow "0.": 1.5e-03 gives "0." + "00" + "15" =
      // "0.0015".
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  // The exponent is rewritten without the leading zero that to_chars emits: "1e-06" becomes "1e-6"
  // and "1.5e+21" stays "1.5e+21".
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  out += std::to_string(exp < 0 ? -exp : exp);
}

void write_string(std::string &out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char *data = s.data();
  std::size_t start = 0;
  // Bytes that need no escape are gathered into a pending run from start to i. Each run is
  // appended in one piece when an escape or the end is reached.
  for (std::size_t i = 0; i < s.size(); ++i) {
    char e = kEscape[static_cast<unsigned char>(data[i])];
    if (e == 0)
      continue;
    out.append(data + start, i - start);
    start = i + 1;
    out += '\\';
    out += e;
    if (e == 'u') {
      auto c = static_cast<unsigned char>(data[i]);
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(data + start, s.size() - start);
  out += '"';
}

void write_value(std::string &out, const Value &v) {
  switch (v.kind()) {
  case Kind::Null:
    out += "null";
    return;
  case Kind::Bool:
    out += v.as_bool() ? "true" : "false";
    return;
  case Kind::Unsigned:
    write_u64(out, v.as_unsigned());
    return;
  case Kind::Signed:
    write_i64(out, v.as_signed());
    return;
  case Kind::Double:
    write_double(out, v.as_double());
    return;
  case Kind::String:
    write_string(out, v.as_string());
    return;
  case Kind::Array:
    write_joined(
        out, '[', v.as_array(), [&](const Value &e) { write_value(out, e); }, ']');
    return;
  case Kind::Object:
    // Members come out in the map's key order, which is the sorted order.
    write_joined(
        out, '{', v.as_object(),
        [&](const auto &member) {
          write_string(out, member.first);
          out += ':';
          write_value(out, member.second);
        },
        '}');
    return;
  }
}

std::string write_value(const Value &v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string describe(const Value &v) {
  std::string out;
  switch (v.kind()) {
  case Kind::Null:
    return "null";
  case Kind::Bool:
    return v.as_bool() ? "boolean `true`" : "boolean `false`";
  case Kind::Unsigned:
    out = "integer `";
    write_u64(out, v.as_unsigned());
    out += '`';
    return out;
  case Kind::Signed:
    out = "integer `";
    write_i64(out, v.as_signed());
    out += '`';
    return out;
  case Kind::Double:
    out = "floating point `";
    write_double(out, v.as_double());
    out += '`';
    return out;
  case Kind::String:
    append_described_string(out, v.as_string());
    return out;
  case Kind::Array:
    return "sequence";
  case Kind::Object:
    return "map";
  }
  return out;
}

} // namespace vt::json
