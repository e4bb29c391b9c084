/*
 * Checks the exact text the JSON writers produce for doubles, strings, whole values and error
 * descriptions, and the two-space pretty layout. It also checks that written doubles parse back to
 * the very same double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/pretty.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::json {
namespace {

// Appends to an empty string, so the result is the double's text alone.
std::string double_text(double d) {
  std::string out;
  write_double(out, d);
  return out;
}

TEST(JsonWriter, DoublesUseShortestDigitsAndTheirLayout) {
  struct Case {
    double value;
    const char *text;
  };
  // Decimal exponents from -5 to 15 print in fixed notation with at least one fractional digit, so
  // 1e15 gives 1000000000000000.0. Outside that range an exponent form with an explicit sign is
  // used, so 1e16 gives 1e+16 and 1e-6 gives 1e-6. Infinity and NaN have no JSON form and are
  // written as null.
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {-1e-7, "-1e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, WrittenDoublesReadBackAsTheSameDouble) {
  // Includes a subnormal (4.35e-310) and values with endless binary expansions, so the shortest
  // digits chosen must still round to the exact same double.
  const double values[] = {0.1,       1.0 / 3,  2.0 / 3 * 1e-5, 123456789.125, 9007199254740993.0,
                           4.35e-310, 1e300 / 7};
  for (double d : values) {
    auto r = parse(double_text(d));
    ASSERT_TRUE(r) << double_text(d);
    EXPECT_EQ(r->as_double(), d) << double_text(d);
  }
}

TEST(JsonWriter, StringsEscapeOnlyQuotesBackslashesAndControls) {
  std::string out;
  // The length 18 is given explicitly so the final NUL is kept; without it the literal would end
  // at that NUL.
  write_string(out, std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f \xc3\xa9\xe2\x80\xa8\0", 18));
  EXPECT_EQ(out, "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xc3\xa9\xe2\x80\xa8\\u0000\"");
}

TEST(JsonWriter, ValuesAreCompactWithSortedKeys) {
  Object o;
  // Keys are inserted out of order; output sorts them bytewise, so B comes before a.
  o["b"] = Value(Array{Value(), true, std::int64_t{-3}, 2.0, "x"});
  o["a"] = Object{};
  o["B"] = Array{};
  EXPECT_EQ(write_value(Value(o)), R"({"B":[],"a":{},"b":[null,true,-3,2.0,"x"]})");
}

TEST(JsonWriter, DescriptionsNameTheValueFound) {
  struct Case {
    Value value;
    const char *text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(5), "integer `5`"},
      {Value(-5), "integer `-5`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(1e16), "floating point `1e+16`"},
      {Value("a\"b\\c\n\xc3\xa9\x01"), "string \"a\\\"b\\\\c\\n\xc3\xa9\\u{1}\""},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(describe(c.value), c.text);
}

TEST(JsonPretty, SortedKeysTwoSpacesAndNoFinalLineBreak) {
  // Keys are sorted at every level. Containers open a new line indented two more spaces, while
  // empty ones stay as {} or [].
  auto v = parse(R"({"z":{"b":[1,{"y":null,"x":"\n"}],"a":{}},"e":[],"m":1.0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_pretty(*v), "{\n"
                              "  \"e\": [],\n"
                              "  \"m\": 1.0,\n"
                              "  \"z\": {\n"
                              "    \"a\": {},\n"
                              "    \"b\": [\n"
                              "      1,\n"
                              "      {\n"
                              "        \"x\": \"\\n\",\n"
                              "        \"y\": null\n"
                              "      }\n"
                              "    ]\n"
                              "  }\n"
                              "}");
  EXPECT_EQ(write_pretty(Value(Object{})), "{}");
  EXPECT_EQ(write_pretty(Value("s")), "\"s\"");
}

} // namespace
} // namespace vt::json
