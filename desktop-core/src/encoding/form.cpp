/*
 * Form-encodes text one byte at a time and turns key/value pairs into encoded "key=value" pieces,
 * which join_form_pairs links with "&".
 */
#include "encoding/form.hpp"

namespace vt::encoding {

namespace {

bool kept(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

} // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Twice the input is only a starting size; each "%XX" byte takes three characters, so the string
  // can still grow.
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high and low nibbles pick the two hex digits, so "/" (0x2F) becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::vector<std::string>
encode_form_pairs(const std::vector<std::pair<std::string_view, std::string_view>> &pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto &[key, value] : pairs)
    out.push_back(form_encode(key) + "=" + form_encode(value));
  return out;
}

std::string
join_form_pairs(const std::vector<std::pair<std::string_view, std::string_view>> &pairs) {
  std::string out;
  for (const std::string &piece : encode_form_pairs(pairs)) {
    // The "&" goes only between pieces, so an empty list gives "" and a single pair gives no
    // separator.
    if (!out.empty())
      out.push_back('&');
    out += piece;
  }
  return out;
}

} // namespace vt::encoding
