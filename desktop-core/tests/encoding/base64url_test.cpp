/*
 * Tests the base64url codec: the URL alphabet without padding, round trips over many lengths and
 * all byte values, and the decoder's exact error texts. The decoder reports only the first fault
 * it meets, as a symbol's decimal byte value and offset, a padding error, a length error or stray
 * bits in the last symbol.
 */
#include "encoding/base64url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vt::encoding::base64url_decode;
using vt::encoding::base64url_encode;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64url, EncodesWithoutPaddingInTheUrlAlphabet) {
  // RFC 4648 test vectors, padding removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
  for (const auto &[plain, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes_of(plain)), text) << plain;
    auto back = base64url_decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, bytes_of(plain));
  }
  // 62 and 63 are "-" and "_" where standard base64 has "+" and "/".
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFB, 0xEF, 0xBE}), "----");
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}), "____");
}

TEST(Base64url, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> data;
  for (int len = 0; len <= 70; ++len) {
    const std::string text = base64url_encode(data);
    // Unpadded length is (n * 4 + 2) / 3: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    EXPECT_EQ(text.size(), (data.size() * 4 + 2) / 3);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = base64url_decode(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, data);
    // len * 37 + 255 wraps to a byte, varying the data: 255 for len 0, 36 for len 1.
    data.push_back(static_cast<std::uint8_t>(len * 37 + 255));
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<std::uint8_t>(i);
  auto back = base64url_decode(base64url_encode(all));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
}

// Each short ending leaves its unused low bits zero, e.g. "AQ" is 000000 010000, one byte 0x01 and
// four zero bits.
TEST(Base64url, DecodesCanonicalShortEndings) {
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"AQ", {0x01}}, {"AAE", {0x00, 0x01}}, {"_w", {0xFF}}, {"__8", {0xFF, 0xFF}}};
  for (const auto &[text, want] : cases) {
    auto got = base64url_decode(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(Base64url, RefusesWithTheFirstFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Outside the alphabet; the byte value in decimal and its offset.
      {"AAAA*", "Invalid symbol 42, offset 4."},
      {"A+AA", "Invalid symbol 43, offset 1."},
      {"AB/C", "Invalid symbol 47, offset 2."},
      {"AA AA", "Invalid symbol 32, offset 2."},
      {"AAA\xC3\xA9", "Invalid symbol 195, offset 3."},
      {std::string("AA\0A", 4), "Invalid symbol 0, offset 2."},
      // The earliest fault wins over a later one.
      {"A*A+A", "Invalid symbol 42, offset 1."},
      {"*AAAA", "Invalid symbol 42, offset 0."},
      // "=" that cannot be trailing padding is an ordinary bad symbol.
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"AAAA=", "Invalid symbol 61, offset 4."},
      {"AAAAA=", "Invalid symbol 61, offset 5."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"AA==AA", "Invalid symbol 61, offset 2."},
      {"AA===", "Invalid symbol 61, offset 4."},
      // Trailing padding is never accepted.
      {"AA==", "Invalid padding"},
      {"AAA=", "Invalid padding"},
      {"Zm9vYg==", "Invalid padding"},
      // A lone last character.
      {"A", "Invalid input length: 1"},
      {"AAAAA", "Invalid input length: 5"},
      {"AAAAAAAAA", "Invalid input length: 9"},
      // Bits beyond the last decoded byte.
      {"AB", "Invalid last symbol 66, offset 1."},
      {"AAB", "Invalid last symbol 66, offset 2."},
      {"AAAA__", "Invalid last symbol 95, offset 5."},
      {"Zm9vYh", "Invalid last symbol 104, offset 5."},
  };
  for (const auto &[text, want] : cases) {
    auto got = base64url_decode(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), want) << text;
  }
}

} // namespace
