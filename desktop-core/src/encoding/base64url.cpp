#include "encoding/base64url.hpp"

#include <array>
#include <cstddef>

namespace vt::encoding {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto &entry : table)
    entry = kNotInAlphabet;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kReverse = make_reverse_table();

std::string symbol_error(std::string_view what, unsigned byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) +
         ".";
}

} // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[(n >> 18) & 0x3F]);
    out.push_back(kAlphabet[(n >> 12) & 0x3F]);
    out.push_back(kAlphabet[(n >> 6) & 0x3F]);
    out.push_back(kAlphabet[n & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(n >> 18) & 0x3F]);
    out.push_back(kAlphabet[(n >> 12) & 0x3F]);
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(n >> 18) & 0x3F]);
    out.push_back(kAlphabet[(n >> 12) & 0x3F]);
    out.push_back(kAlphabet[(n >> 6) & 0x3F]);
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // Pass 1: every byte is checked in order, so the first fault by position wins. A "=" can
  // only be padding in the third or fourth place of a quantum and when nothing but "="
  // follows it; anywhere else it is an ordinary invalid symbol.
  std::size_t first_pad = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      if (i % 4 < 2)
        return err(symbol_error("Invalid symbol", byte, i));
      if (first_pad == text.size())
        first_pad = i;
      continue;
    }
    if (first_pad != text.size()) {
      return err(symbol_error("Invalid symbol", '=', first_pad));
    }
    if (kReverse[byte] == kNotInAlphabet) {
      return err(symbol_error("Invalid symbol", byte, i));
    }
  }
  if (first_pad != text.size())
    return err(std::string("Invalid padding"));
  if (text.size() % 4 == 1)
    return err("Invalid input length: " + std::to_string(text.size()));

  // Pass 2: the last character of a short final quantum must not carry bits beyond the
  // decoded bytes; otherwise two texts would decode to the same bytes.
  const std::size_t rest = text.size() % 4;
  if (rest != 0) {
    const std::size_t last = text.size() - 1;
    const auto byte = static_cast<unsigned char>(text[last]);
    const std::uint8_t unused_mask = rest == 2 ? 0x0F : 0x03;
    if ((kReverse[byte] & unused_mask) != 0) {
      return err(symbol_error("Invalid last symbol", byte, last));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    acc = (acc << 6) | kReverse[static_cast<unsigned char>(c)];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

} // namespace vt::encoding
