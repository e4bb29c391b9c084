/*
 * Tests the JSON reader's `parse` by what it returns: either a value, checked by its kind and by
 * writing it back with `write_value`, or an error message that ends with a line and a column. Most
 * tests run a table of inputs through `error_of`, which folds both outcomes into one string, so a
 * single comparison covers success and failure. The cases cover syntax errors, integer and double
 * kinds, number range, string decoding and surrogates, nesting depth, and documents that are cut
 * short or have one byte changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::json {
namespace {

// A success comes back as "ok: " plus the written value, so it can never be mistaken for an error
// message in the tables below.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? "ok: " + write_value(*r) : r.error();
}

// The expected text is either an error message or the "ok: " form produced by `error_of`.
struct ErrorCase {
  std::string input;
  std::string error;
};

TEST(JsonReader, SyntaxErrorsCarryTheirTextLineAndColumn) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\n  x", "expected value at line 2 column 3"},
      {"tru\n\n", "expected ident at line 2 column 0"},
      {"[,1]", "expected value at line 1 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12g4)", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"}, // surrogate
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\udfff")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\x")", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1, \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  // Streaming the input makes a failure show which case it came from.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

// Integers that fit stay integers: non-negative ones as Unsigned up to 18446744073709551615,
// negative ones as Signed down to -9223372036854775808. One past either bound falls back to
// Double. "-0" reads as Unsigned 0, while "-0.0" keeps its sign as a Double. A Double always
// writes with a fraction or an exponent, so 1E2 writes as "100.0".
TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    const char* input;
    Kind kind;
    const char* written;
  };
  const Case cases[] = {
      {"0", Kind::Unsigned, "0"},
      {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::Double, "1.8446744073709552e+19"},
      {"-1", Kind::Signed, "-1"},
      {"-9223372036854775808", Kind::Signed, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Double, "-9.223372036854776e+18"},
      {"-0", Kind::Unsigned, "0"},
      {"-0.0", Kind::Double, "-0.0"},
      {"1.0", Kind::Double, "1.0"},
      {"1E2", Kind::Double, "100.0"},
      {"2.5e-7", Kind::Double, "2.5e-7"},
      {"1e-400", Kind::Double, "0.0"},
      {"0.30000000000000004", Kind::Double, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    // ASSERT leaves the test on a failed parse, so the dereferences below never touch an error
    // result.
    ASSERT_TRUE(r) << c.input << ": " << r.error();
    EXPECT_EQ(r->kind(), c.kind) << c.input;
    EXPECT_EQ(write_value(*r), c.written) << c.input;
  }
}

// Out of range only when the value, leading digits and exponent together, is too large for a
// double; a value too small reads as zero. The error points just past the number.
TEST(JsonReader, NumberRangeCountsDigitsAndExponentTogether) {
  // The runs of zeros give a number hundreds or thousands of digits while its value stays near the
  // limit. For example, "1" followed by 500 zeros and "e-192" means 10^500 × 10^-192 = 1e308,
  // which fits, but "e-191" gives 1e309, which does not.
  const std::string z500(500, '0');
  const std::string z100(100, '0');
  const std::string z4500(4500, '0');
  // Exponents of ±2147483648 are just past a 32-bit int. They are still judged by the full value:
  // a huge result is out of range and a tiny one reads as 0.0.
  const ErrorCase cases[] = {
      {"1" + z500 + "e-100", "number out of range at line 1 column 506"}, // 1e400
      {"-1" + z500 + "e-100", "number out of range at line 1 column 507"},
      {"1" + z500 + "e-191", "number out of range at line 1 column 506"}, // 1e309
      {"1" + z500 + "e-192", "ok: 1e+308"},
      {"1" + z500 + ".5e-192", "ok: 1e+308"},
      {"1" + std::string(308, '0'), "ok: 1e+308"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"0." + z500 + "1e100", "ok: 0.0"}, // 1e-401
      {"-0." + z500 + "1e100", "ok: -0.0"},
      {"0." + z500 + "1e809", "ok: 1e+308"},
      {"0." + z500 + "1e810", "number out of range at line 1 column 507"}, // 1e309
      {"0." + z500 + "5e177", "ok: 5e-324"},
      {"0." + z500 + "1e177", "ok: 0.0"}, // 1e-324 rounds to zero
      {"0." + z500 + "1e-2147483648", "ok: 0.0"},
      {"1" + z500 + "e+2147483648", "number out of range at line 1 column 513"},
      {"1.7976931348623157e308", "ok: 1.7976931348623157e+308"},
      {"17976931348623157e292", "ok: 1.7976931348623157e+308"},
      {"0.00017976931348623157e312", "ok: 1.7976931348623157e+308"},
      {"1797693134862315807" + z500 + "e-210", "ok: 1.7976931348623157e+308"},
      // Past the halfway point to the next power of two: rounds to infinity.
      {"1797693134862315808" + z500 + "e-210", "number out of range at line 1 column 524"},
      {"0.0001797693134862315808e312", "number out of range at line 1 column 28"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"[1" + z500 + "e-100]", "number out of range at line 1 column 507"},
      // Thousands of digits against an exponent of thousands.
      {"1" + z4500 + "e-4100", "number out of range at line 1 column 4507"},         // 1e400
      {"1" + z4500 + z100 + "e-5000", "ok: 0.0"},                                    // 1e-400
      {"0." + z4500 + z500 + "1e4600", "ok: 0.0"},                                   // 1e-401
      {"0." + z4500 + z100 + "1e5000", "number out of range at line 1 column 4608"}, // 1e399
  };
  // Only the first 40 bytes and the size are printed, because some inputs run to thousands of
  // bytes.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.input), c.error)
        << c.input.substr(0, 40) << "... (" << c.input.size() << " bytes)";
}

TEST(JsonReader, StringsAreDecodedAndObjectsKeepTheLastOfARepeatedKey) {
  auto r = parse(R"( {"s":"\ud83d\ude00\u00e9\/\"\\\b\f\n\r\t\u0000", "b":1, "a":[], "b":3} )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->find("s")->as_string(),
            std::string("\xF0\x9F\x98\x80\xC3\xA9/\"\\\b\f\n\r\t\0", 15));
  EXPECT_EQ(write_value(*r), R"({"a":[],"b":3,"s":"😀é/\"\\\b\f\n\r\t\u0000"})");
}

TEST(JsonReader, SurrogatePairsAtTheEdgesOfTheirRanges) {
  // These are the lowest and highest valid pairs, U+10000 and U+10FFFF. Each becomes a four-byte
  // UTF-8 sequence.
  auto r = parse(R"("\ud800\udc00 \udbff\udfff")");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->as_string(), "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF");
}

// Long plain runs are scanned in blocks: a byte that ends the run is found wherever it is.
TEST(JsonReader, EveryByteOfALongStringIsLookedAt) {
  // Each position of a 56-byte run is tried with each byte. A stray byte is therefore caught
  // whether it falls at the start, middle or end of any block the reader scans.
  const std::string run(56, 'a');
  for (std::size_t p = 0; p < run.size(); ++p) {
    const std::string at = " at line 1 column " + std::to_string(p + 2);
    const std::pair<char, std::string> cases[] = {
        {'\x01', "control character (\\u0000-\\u001F) found while parsing a string" + at},
        {'\0', "control character (\\u0000-\\u001F) found while parsing a string" + at},
        {'\x80', "invalid unicode code point" + at},
        {'"', "trailing characters at line 1 column " + std::to_string(p + 3)},
        {' ', "ok: \"" + run.substr(0, p) + " " + run.substr(p + 1) + "\""},
    };
    for (const auto& [byte, expected] : cases) {
      std::string doc = "\"" + run + "\"";
      // Adding 1 skips the opening quote, which is also why errors report column p + 2. A quote
      // placed here closes the string early, so the rest of the run is reported as trailing
      // characters at the next byte, column p + 3.
      doc[p + 1] = byte;
      EXPECT_EQ(error_of(doc), expected) << "byte " << int(byte) << " at " << p;
    }
  }
}

// The reader stops at the end of its input even where the bytes after it would go on.
TEST(JsonReader, AValueEndsWithItsInput) {
  // Cutting a string_view leaves the later bytes in memory, so reading past the cut would change
  // the result. For example, "1.25" cut to 3 must read as 1.2, and "1e+5" cut to 2 must stop at
  // "1e" with an EOF at column 2.
  struct Case {
    std::string_view text;
    std::size_t length;
    std::string result;
  };
  const Case cases[] = {
      {"01", 1, "ok: 0"},
      {"12", 1, "ok: 1"},
      {"1.25", 3, "ok: 1.2"},
      {"1e23", 3, "ok: 100.0"},
      {"1e+5", 2, "EOF while parsing a value at line 1 column 2"},
      {"\"ab\"", 3, "EOF while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text.substr(0, c.length)), c.result) << c.text << " cut to " << c.length;
}

TEST(JsonReader, NestingUpTo127LevelsReads) {
  // 127 levels must parse.
  std::string doc = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(doc));
  std::string objects;
  for (int i = 0; i < 128; ++i)
    objects += R"({"k":)";
  // Each `{"k":` is 5 bytes, so the 128th opening brace, the first over the limit, sits at column
  // 127 × 5 + 1 = 636.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, SiblingsDoNotAddToTheNesting) {
  // 200 siblings are more than the 127-level limit in count but reach a depth of only 2. They must
  // parse, which shows the limit counts open containers rather than values seen.
  std::string arrays = "[";
  std::string objects = "{";
  for (int i = 0; i < 200; ++i) {
    arrays += i == 0 ? "[]" : ",[]";
    objects += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":{}";
  }
  auto a = parse(arrays + "]");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->as_array().size(), 200u);
  auto o = parse(objects + "}");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->as_object().size(), 200u);
}

TEST(JsonReader, PrefixesAndChangedBytesEndInAValueOrAnError) {
  // The reader must stop at the end of its input, whatever byte it ends on, and
  // survive any byte in any place. Each piece of the document comes with what a
  // prefix that ends after each of its bytes is missing: v a value (also where a key
  // should start), o the rest of an object, l of a list, s of a string.
  struct Piece {
    std::string_view bytes;
    std::string_view after;
  };
  // Each letter describes the prefix that ends on that byte. In "-12.5e3" the letters read
  // "voovovo": "-", "-12." and "-12.5e" still need digits (v), while "-1", "-12", "-12.5" and
  // "-12.5e3" are complete numbers inside an unclosed object (o).
  const Piece pieces[] = {
      {R"({"items":)", "ossssssov"},
      {"[", "l"},
      {R"({"id":)", "osssov"},
      {R"("r\u00e9\ud83d\ude00")", "sssssssssssssssssssso"},
      {R"(,"n":)", "vssov"},
      {"-12.5e3", "voovovo"},
      {R"(,"ok":)", "vsssov"},
      {"true", "vvvo"},
      {R"(,"no":)", "vsssov"},
      {"false", "vvvvo"},
      {R"(,"x":)", "vssov"},
      {"null", "vvvo"},
      {"}", "l"},
      {"]", "o"},
      {R"(,"t":)", "vssov"},
      {"\"\xc3\xa9\xe2\x82\xac\"", "sssssso"},
      {"}", "-"},
  };
  std::string doc;
  // missing[n] describes the prefix of n bytes, so the entry for the empty prefix comes first. The
  // final "-" belongs to the whole document, which the loop never cuts to, and is never read.
  std::string missing = "v"; // the empty prefix
  for (const auto& p : pieces) {
    // If a piece's letters differ in count from its bytes, every later letter would describe the
    // wrong prefix.
    ASSERT_EQ(p.bytes.size(), p.after.size()) << p.bytes;
    doc += p.bytes;
    missing += p.after;
  }
  ASSERT_TRUE(parse(doc));
  for (std::size_t n = 0; n < doc.size(); ++n) {
    std::string expected;
    switch (missing[n]) {
    case 'v':
      expected = "EOF while parsing a value";
      break;
    case 'o':
      expected = "EOF while parsing an object";
      break;
    case 'l':
      expected = "EOF while parsing a list";
      break;
    case 's':
      expected = "EOF while parsing a string";
      break;
    }
    // The document has no newline, so the EOF column is simply the prefix length n.
    expected += " at line 1 column " + std::to_string(n);
    EXPECT_EQ(error_of(std::string_view(doc).substr(0, n)), expected) << doc.substr(0, n);
  }
  // The replacements include NUL, every structural character, a quote and a backslash, and two
  // bytes that are never valid UTF-8 on their own.
  const char replacements[] = {'\0', '"', '\\', '[', '{', ']', '}', ',', ':', '-', '\x80', '\xff'};
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char c : replacements) {
      std::string changed = doc;
      changed[i] = c;
      auto r = parse(changed);
      if (!r) {
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
      }
    }
  }
}

} // namespace
} // namespace vt::json
