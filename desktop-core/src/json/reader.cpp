/*
 * Turns JSON text into a value tree by recursive descent over TextReader, where every helper
 * consumes bytes at pos_ and reports errors through error or peek_error, which error_at turns into
 * line and column. parse_value dispatches on the first non-whitespace byte. Arrays and objects
 * call next_element or next_key per item and end_seq or end_map to close, inside enter and leave
 * for the nesting limit. The record reader calls these same primitives in the same order, so
 * messages match.
 */
#include "json/reader.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.hpp"
#include "json/text_reader.hpp"
#include "json/writer.hpp"

namespace vt::json {
namespace detail {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Bytes that end a plain run inside a string: controls, '"', '\' and non-ASCII.
constexpr std::array<bool, 256> kStringStop = [] {
  // Built at compile time and indexed by the unsigned byte, so entries 0x00-0x1F, 0x22, 0x5C and
  // 0x80-0xFF are true.
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

// The index of the first byte at or after i that ends a plain run.
inline std::size_t skip_plain(const char *data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  // Signed bytes below 0x20 are the controls and every byte from 0x80 up.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Only whole 16-byte blocks are loaded, so the vector load never reads past size; the remainder
  // goes to the byte loop below.
  while (i + 16 <= size) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
    __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmplt_epi8(chunk, space));
    int mask = _mm_movemask_epi8(stop);
    if (mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < size && !kStringStop[static_cast<unsigned char>(data[i])])
    ++i;
  return i;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Whether a number text that from_chars found out of range is too large (rather
// than too small) for a double: its decimal order of magnitude is 0 or more.
bool overflows(std::string_view num) {
  // Estimates the power of ten of the leading significant digit. "1e400" has order 0 plus 400, so
  // it overflows. "0.001e-400" has two zeros after the point, so order -3 plus -400, and it
  // underflows.
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-')
    ++i;
  long long order = 0;
  bool seen_digit = false;
  long long int_digits = 0;
  while (i < num.size() && is_digit(num[i])) {
    if (seen_digit || num[i] != '0') {
      seen_digit = true;
      ++int_digits;
    }
    ++i;
  }
  if (seen_digit) {
    order = int_digits - 1;
  } else if (i < num.size() && num[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < num.size() && num[i] == '0')
      ++zeros, ++i;
    order = -(zeros + 1);
  }
  while (i < num.size() && num[i] != 'e' && num[i] != 'E')
    ++i;
  if (i < num.size()) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-'))
      neg = num[i++] == '-';
    long long e = 0;
    for (; i < num.size(); ++i) {
      // Digits past a billion are dropped so e cannot overflow; an exponent that large already
      // fixes the sign of the order.
      if (e < 1'000'000'000)
        e = e * 10 + (num[i] - '0');
    }
    order += neg ? -e : e;
  }
  return order >= 0;
}

} // namespace

namespace {

std::string mismatch_text(std::string_view what, const Value &found, std::string_view expected) {
  std::string msg(what);
  msg += describe(found);
  msg += ", expected ";
  msg += expected;
  return msg;
}

} // namespace

std::string invalid_type_text(const Value &found, std::string_view expected) {
  return mismatch_text("invalid type: ", found, expected);
}

std::string invalid_value_text(const Value &found, std::string_view expected) {
  return mismatch_text("invalid value: ", found, expected);
}

std::string TextReader::error_at(std::size_t index, std::string_view msg) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (s_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(msg);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(index - line_start);
  return out;
}

Status TextReader::enter() {
  // Each array or object uses one unit of remaining_depth_, and the opening that brings it to zero
  // fails before its bracket is eaten. In this file, leave is called only after a container's
  // items have all been read.
  if (--remaining_depth_ == 0)
    return err(peek_error(kRecursionLimit));
  return {};
}

Status TextReader::parse_ident(std::string_view rest) {
  // The caller has already eaten the first letter, and each byte is consumed before it is
  // compared.
  for (char expected : rest) {
    if (pos_ >= s_.size())
      return err(error(kEofValue));
    char c = s_[pos_++];
    if (c != expected)
      return err(error(kExpectedIdent));
  }
  return {};
}

Status TextReader::decode_hex(unsigned &out) {
  // With fewer than four bytes left, the position is moved to the end so the error points at the
  // end of input.
  if (s_.size() - pos_ < 4) {
    pos_ = s_.size();
    return err(error(kEofString));
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(static_cast<unsigned char>(s_[pos_++]));
    if (v < 0)
      return err(error(kInvalidEscape));
    n = (n << 4) | static_cast<unsigned>(v);
  }
  out = n;
  return {};
}

Status TextReader::parse_escape(std::string &out) {
  if (pos_ >= s_.size())
    return err(error(kEofString));
  char c = s_[pos_++];
  // The two strings are parallel: the letter at index k of kFrom becomes the byte at index k of
  // kTo, so n (index 5) yields a newline.
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  if (std::size_t k = kFrom.find(c); k != std::string_view::npos) {
    out += kTo[k];
    return {};
  }
  if (c != 'u')
    return err(error(kInvalidEscape));
  unsigned n1 = 0;
  if (auto s = decode_hex(n1); !s)
    return s;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF)
    return err(error(kLoneSurrogate));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    text::append_utf8(out, n1);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= s_.size())
      return err(error(kEofString));
    if (s_[pos_++] != expected)
      return err(error(kEndOfHexEscape));
  }
  unsigned n2 = 0;
  if (auto s = decode_hex(n2); !s)
    return s;
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    return err(error(kLoneSurrogate));
  text::append_utf8(out, 0x10000 + (((n1 - 0xD800) << 10) | (n2 - 0xDC00)));
  return {};
}

Status TextReader::parse_string(std::string &out) {
  // Called with the opening quote already eaten. Each unescaped run is copied to out in a single
  // append.
  out.clear();
  const char *data = s_.data();
  const std::size_t size = s_.size();
  for (;;) {
    std::size_t start = pos_;
    // The plain run: ASCII without escapes, and well-formed multi-byte sequences.
    for (;;) {
      pos_ = skip_plain(data, pos_, size);
      // A non-ASCII byte stops skip_plain. A valid sequence stays in the run, a sequence cut off
      // by the end of input is an EOF error, and any other byte is reported one past its start.
      if (pos_ < size && static_cast<unsigned char>(data[pos_]) >= 0x80) {
        text::Utf8Step step = text::decode_utf8(s_, pos_);
        if (step.valid) {
          pos_ += step.len;
          continue;
        }
        if (step.truncated) {
          pos_ = size;
          return err(error(kEofString));
        }
        ++pos_;
        return err(error(kInvalidCodePoint));
      }
      break;
    }
    out.append(data + start, pos_ - start);
    if (pos_ >= size)
      return err(error(kEofString));
    char c = data[pos_++];
    if (c == '"')
      return {};
    if (c == '\\') {
      if (auto s = parse_escape(out); !s)
        return s;
      continue;
    }
    // Quotes, backslashes and non-ASCII bytes are handled above, so the byte left here is a
    // control below 0x20.
    return err(error(kControlChar));
  }
}

Status TextReader::parse_number(bool negative, Value &out) {
  const std::size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ >= s_.size())
    return err(error(kEofValue));
  char c = s_[pos_++];
  std::uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // A zero may not be followed by another digit, so "01" fails while "0", "0.5" and "0e3" go on.
    if (pos_ < s_.size() && is_digit(s_[pos_]))
      return err(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      auto d = static_cast<std::uint64_t>(s_[pos_] - '0');
      // The test means sig * 10 + d would pass UINT64_MAX. From that point digits are only
      // scanned: 18446744073709551615 stays unsigned, but 18446744073709551616 becomes a double.
      if (!is_float && sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        is_float = true;
      if (!is_float)
        sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    return err(error(kInvalidNumber));
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) {
      return err(peek_error(pos_ < s_.size() ? kInvalidNumber : kEofValue));
    }
    while (pos_ < s_.size() && is_digit(s_[pos_]))
      ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
      ++pos_;
    if (pos_ >= s_.size())
      return err(error(kEofValue));
    if (!is_digit(s_[pos_++]))
      return err(error(kInvalidNumber));
    while (pos_ < s_.size() && is_digit(s_[pos_]))
      ++pos_;
  }
  // Non-negative integers and zero become unsigned, and negatives with magnitude up to 2^63 become
  // signed through the two's complement ~sig + 1, where 2^63 maps to INT64_MIN. Anything larger,
  // such as -9223372036854775809, becomes a double.
  if (!is_float) {
    if (!negative || sig == 0) {
      // "-0" is the integer zero: it has neither fraction nor exponent.
      out = Value(sig);
    } else if (sig > (std::uint64_t{1} << 63)) {
      out = Value(-static_cast<double>(sig));
    } else {
      out = Value(static_cast<std::int64_t>(~sig + 1));
    }
    return {};
  }
  std::string_view text = s_.substr(start, pos_ - start);
  double d = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars reports out of range on both overflow and underflow, and overflows tells them
  // apart. An underflow becomes zero with the text's sign, so -1e-400 reads as -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(text))
      return err(error(kNumberOutOfRange));
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return err(error(kInvalidNumber));
  }
  out = Value(d);
  return {};
}

Result<bool> TextReader::next_element(bool &first) {
  // Returns false on ']' without eating it, so end_seq consumes it. Before the first item a ','
  // takes the middle branch and later fails as "expected value". After a comma, ']' is a trailing
  // comma, as in [1,].
  int c = peek_ws();
  if (c == ']')
    return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c != kEof) {
    if (!first)
      return err(peek_error(kExpectedListCommaOrEnd));
    first = false;
  } else {
    return err(peek_error(kEofList));
  }
  if (c == ']')
    return err(peek_error(kTrailingComma));
  if (c == kEof)
    return err(peek_error(kEofValue));
  return true;
}

Status TextReader::end_seq() {
  // Normally this sees the ']' left by next_element. A ',' here comes from a caller that stopped
  // early, as read_array_form does: with two fields, [1,2,] is a trailing comma and [1,2,3] is
  // trailing characters.
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    return err(peek_error(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return err(peek_error(c == kEof ? kEofList : kTrailingCharacters));
}

Result<bool> TextReader::next_key(bool &first, std::string &key) {
  // Keeps the same comma rule as next_element, but the item must start with a quote. The key is
  // decoded into key, and the position is left before the colon.
  int c = peek_ws();
  if (c == '}')
    return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c != kEof) {
    if (!first)
      return err(peek_error(kExpectedObjectCommaOrEnd));
    first = false;
  } else {
    return err(peek_error(kEofObject));
  }
  if (c == '"') {
    eat();
    if (auto s = parse_string(key); !s)
      return err(std::move(s).error());
    return true;
  }
  if (c == '}')
    return err(peek_error(kTrailingComma));
  if (c == kEof)
    return err(peek_error(kEofValue));
  return err(peek_error(kKeyMustBeString));
}

Status TextReader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  return err(peek_error(c == kEof ? kEofObject : kExpectedColon));
}

Status TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',')
    return err(peek_error(kTrailingComma));
  return err(peek_error(c == kEof ? kEofObject : kTrailingCharacters));
}

Status TextReader::end() {
  if (peek_ws() != kEof)
    return err(peek_error(kTrailingCharacters));
  return {};
}

Status TextReader::parse_value(Value &out) {
  // For null, true and false, out is set before the rest of the word is checked.
  int c = peek_ws();
  switch (c) {
  case kEof:
    return err(peek_error(kEofValue));
  case 'n':
    eat();
    out = Value();
    return parse_ident("ull");
  case 't':
    eat();
    out = Value(true);
    return parse_ident("rue");
  case 'f':
    eat();
    out = Value(false);
    return parse_ident("alse");
  case '-':
    eat();
    return parse_number(true, out);
  case '"': {
    eat();
    out = Value(std::string());
    return parse_string(out.as_string());
  }
  case '[': {
    if (auto s = enter(); !s)
      return s;
    eat();
    // Elements gather on a shared stack so that each array is allocated once, at
    // its final size.
    const std::size_t base = stack_.size();
    bool first = true;
    for (;;) {
      auto more = next_element(first);
      if (!more)
        return err(std::move(more).error());
      if (!*more)
        break;
      Value element;
      if (auto s = parse_value(element); !s)
        return s;
      stack_.push_back(std::move(element));
    }
    Array arr;
    arr.reserve(stack_.size() - base);
    for (std::size_t i = base; i < stack_.size(); ++i)
      arr.push_back(std::move(stack_[i]));
    stack_.resize(base);
    out = Value(std::move(arr));
    leave();
    return end_seq();
  }
  case '{': {
    if (auto s = enter(); !s)
      return s;
    eat();
    out = Value(Object());
    Object &obj = out.as_object();
    bool first = true;
    std::string key;
    for (;;) {
      auto more = next_key(first, key);
      if (!more)
        return err(std::move(more).error());
      if (!*more)
        break;
      if (auto s = object_colon(); !s)
        return s;
      // A repeated key keeps its last value.
      Value &slot = obj.insert_or_assign(std::move(key), Value()).first->second;
      if (auto s = parse_value(slot); !s)
        return s;
      key.clear();
    }
    leave();
    return end_map();
  }
  default:
    if (is_digit(c))
      return parse_number(false, out);
    return err(peek_error(kExpectedValue));
  }
}

std::string TextReader::invalid_type(std::string_view expected) {
  // Builds the type-mismatch error at the current value. Containers are described as an empty
  // array or object without being read. Scalars are parsed so their actual value can be described,
  // and a syntax error in them is returned instead of the mismatch.
  int c = peek_ws();
  Value found;
  switch (c) {
  case '[':
    found = Value(Array());
    break;
  case '{':
    found = Value(Object());
    break;
  case 'n':
  case 't':
  case 'f':
  case '-':
  case '"':
    if (auto s = parse_value(found); !s)
      return std::move(s).error();
    break;
  default:
    if (!is_digit(c))
      return peek_error(kExpectedValue);
    if (auto s = parse_value(found); !s)
      return std::move(s).error();
  }
  return error(invalid_type_text(found, expected));
}

} // namespace detail

Result<Value, std::string> parse(std::string_view text) {
  // The value is parsed in place inside the result, then end requires only whitespace to remain,
  // so "1 2" fails with trailing characters.
  detail::TextReader r(text);
  Result<Value, std::string> out{Value()};
  if (auto s = r.parse_value(out.value()); !s)
    return err(std::move(s).error());
  if (auto s = r.end(); !s)
    return err(std::move(s).error());
  return out;
}

} // namespace vt::json
