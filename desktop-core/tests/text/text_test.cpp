/*
 * Checks the text helpers against Unicode edge cases. It covers which characters trim and is_blank
 * treat as white space, and that nfc composes only canonical equivalents. It also checks that
 * to_upper may lengthen a string, how invalid UTF-8 is replaced and counted, and UTF-16 conversion
 * both ways.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/text.hpp"

namespace vt::text {
namespace {

TEST(Text, TrimRemovesWhiteSpacePropertyCharactersOnly) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  // Only White_Space characters are trimmed; zero-width space and byte order mark stay. Trimming
  // from either end stops at a byte that does not begin a valid character.
  const Case cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},                         // U+3000
      {"\xc2\x85x\xc2\xa0", "x"},                                 // U+0085, U+00A0
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},                         // U+2028, U+2029
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"}, // U+200B is not
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                         // nor U+FEFF
      {" \xff ", "\xff"},                                         // invalid bytes stop trimming
      {" \x80\x80 ", "\x80\x80"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(trim(c.input), c.trimmed) << c.input;
  EXPECT_TRUE(is_blank(" \t\xe3\x80\x80\n"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" \xe2\x80\x8b "));
}

TEST(Text, NfcComposesCanonicallyButNotCompatibly) {
  EXPECT_EQ(nfc("e\xcc\x81"), "\xc3\xa9");
  EXPECT_EQ(nfc("\xe2\x84\xab"), "\xc3\x85");                 // U+212B
  EXPECT_EQ(nfc("\xef\xac\x81"), "\xef\xac\x81");             // U+FB01 stays
  EXPECT_EQ(nfc("\xef\xbc\xa1"), "\xef\xbc\xa1");             // U+FF21 stays
  EXPECT_EQ(nfc("\xe1\x84\x80\xe1\x85\xa1"), "\xea\xb0\x80"); // Hangul jamo compose
  EXPECT_EQ(nfc("plain"), "plain");
  EXPECT_EQ(nfc("a\xff"), "a\xef\xbf\xbd");
}

TEST(Text, UpperCaseUsesFullMappings) {
  // Full mappings let one character become several, so the output can be longer than the input.
  EXPECT_EQ(to_upper("stra\xc3\x9f"
                     "e"),
            "STRASSE");
  EXPECT_EQ(to_upper("\xef\xac\x81x"), "FIX"); // U+FB01
  EXPECT_EQ(to_upper("i\xc3\xa9"), "I\xc3\x89");
  EXPECT_EQ(to_upper(""), "");
}

TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string lossy;
    std::size_t chars;
  };
  const std::string r = "\xef\xbf\xbd";
  // r is the replacement character. Each maximal invalid subpart, a lead byte plus the
  // continuation bytes that could still follow it, becomes one r and counts as one character. A
  // truncated sequence therefore gives one r, while bytes no lead could accept each give their
  // own.
  const Case cases[] = {
      {"a\xc3\xa9\xf0\x9f\x98\x80", "a\xc3\xa9\xf0\x9f\x98\x80", 3},
      {"\xff", r, 1},
      {"\xf0\x9f\x98", r, 1}, // truncated four-byte start
      {"\xf0\x9f\x98x", r + "x", 2},
      {"\xe0\x80\x80", r + r + r, 3},         // overlong: E0 then two lone continuations
      {"\xed\xa0\x80", r + r + r, 3},         // encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r, 4}, // above U+10FFFF
      {"\xc0\xaf", r + r, 2},
      {"\xe2\x82", r, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.input), c.lossy);
    EXPECT_EQ(char_count(c.input), c.chars);
    // Input counts as valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.lossy);
  }
}

TEST(Text, Utf16RoundTripAndLoneSurrogates) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::u16string u = utf8_to_utf16(s);
  EXPECT_EQ(u, u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(*utf16_to_utf8(u), s);
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xd800')).error(),
            "invalid utf-16: lone surrogate found");
  EXPECT_EQ(utf16_to_utf8(u"\xdc00"
                          u"a")
                .error(),
            "invalid utf-16: lone surrogate found");
  EXPECT_EQ(utf8_to_utf16("\xff"), u"\ufffd");
}

} // namespace
} // namespace vt::text
