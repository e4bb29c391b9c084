/*
 * Tests the record layer that maps C++ structs to JSON through a field table: each struct's static
 * json_record() lists its members with names and flags, and from_text, from_value and to_text all
 * work from that table. Each case is read twice. The first read goes straight from text, so errors
 * carry a line and column. The second goes from a Value built by parse, so errors have no
 * position. The result is then written back as compact text, and the whole read-write path is
 * compared as one string. Unflagged optional members are written as null.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace vt::json {
namespace {

// Test-only records exercising every field kind and flag.
struct Item {
  // Flagged required, so an object or array without it is refused with a missing field or invalid
  // length error.
  std::string id;
  std::string kind;
  // Flagged omit_if_absent, so an empty optional is left out when writing, while the unflagged
  // note is written as null; a null in the input also leaves it absent.
  std::optional<std::string> tag;
  std::optional<std::string> note;
  // Holds any JSON value as read; an object here is written back with its keys sorted, and a
  // repeated key keeps its last value.
  Value payload;
  static const RecordInfo &json_record();
};

// The table is built once in a function-local static and shared by every read and write. Its field
// order is both the written key order and the position order of the array form, so
// ["x","k","t","n",[1]] fills id, kind, tag, note and payload in turn.
const RecordInfo &Item::json_record() {
  static const RecordInfo info = record<Item>("Item", {
                                                          field<&Item::id, required>("id"),
                                                          field<&Item::kind>("kind"),
                                                          field<&Item::tag, omit_if_absent>("tag"),
                                                          field<&Item::note>("note"),
                                                          field<&Item::payload>("payload"),
                                                      });
  return info;
}

struct Holder {
  std::vector<Item> items;
  // Must fit u32: 4294967295 is accepted, while 4294967296 and -1 are refused as invalid values,
  // and any floating point number, even 1e2, is refused as an invalid type.
  std::uint32_t count = 0;
  // 18446744073709551615 is the largest u64 and is accepted. One more is read as a floating point
  // number and refused. -0 is read as the integer 0 and accepted, but -0.0 is a float and refused.
  std::optional<std::uint64_t> total;
  bool on = true;
  std::optional<bool> maybe;
  std::optional<Item> first;
  // omit_if_empty: an empty string is left out when writing, so a default Holder writes no label
  // key at all.
  std::string label;
  static const RecordInfo &json_record();
};

const RecordInfo &Holder::json_record() {
  static const RecordInfo info =
      record<Holder>("Holder", {
                                   field<&Holder::items>("items"),
                                   field<&Holder::count>("count"),
                                   field<&Holder::total>("total"),
                                   field<&Holder::on>("on"),
                                   field<&Holder::maybe>("maybe"),
                                   field<&Holder::first>("first"),
                                   field<&Holder::label, omit_if_empty>("label"),
                               });
  return info;
}

// A required field after one that is not.
struct Pair {
  std::string a;
  std::optional<std::string> b;
  // A required field placed after an optional one, so a one-element array is short at position 2,
  // the index the length error then reports.
  std::string c;
  static const RecordInfo &json_record();
};

const RecordInfo &Pair::json_record() {
  static const RecordInfo info =
      record<Pair>("Pair", {field<&Pair::a, required>("a"), field<&Pair::b>("b"),
                            field<&Pair::c, required>("c")});
  return info;
}

// A single required field, used to check the singular wording "with 1 element".
struct One {
  std::string v;
  static const RecordInfo &json_record();
};

const RecordInfo &One::json_record() {
  static const RecordInfo info = record<One>("One", {field<&One::v, required>("v")});
  return info;
}

// Reads T from text and writes it straight back; an error becomes "error: " plus the reader's
// message, so success and failure compare as plain strings.
template <class T> std::string roundtrip_text(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? to_text(*r) : "error: " + r.error();
}

// Goes through parse first, so syntax errors come back as "parse: …" and never match a case; type
// and field errors from from_value carry no position.
template <class T> std::string roundtrip_value(std::string_view text) {
  auto v = parse(text);
  if (!v)
    return "parse: " + v.error();
  auto r = from_value<T>(*v);
  return r ? to_text(*r) : "error: " + r.error();
}

struct Case {
  std::string input;
  std::string from_text;  // written back, or "error: " and the reader's text
  std::string from_value; // the same read from a parsed value ("" when as from_text)
};

// N is deduced from the array, so the case tables need no count; the input is streamed into each
// failure message to show which case broke.
template <class T, std::size_t N> void check_cases(const Case (&cases)[N]) {
  for (const auto &c : cases) {
    EXPECT_EQ(roundtrip_text<T>(c.input), c.from_text) << c.input;
    // "-" skips the value path. It marks inputs that parse rejects, and repeated keys, which a
    // parsed object holds only once.
    if (c.from_value != "-") {
      EXPECT_EQ(roundtrip_value<T>(c.input), c.from_value.empty() ? c.from_text : c.from_value)
          << c.input;
    }
  }
}

TEST(JsonRecord, ItemReadsAndWritesByItsFieldTable) {
  // In the second case the unknown key zz is skipped and the escaped id is unescaped. The payload
  // keeps its last b and sorts its keys, giving {"a":2,"b":[3]}. Text errors point at the last
  // character read. A missing field is reported at the closing brace. A duplicate is reported at
  // the closing quote of the repeated key: column 14 in {"id":"a","id":"a"}. A wrong type is
  // reported at the end of the value.
  const Case cases[] = {
      {R"({"id":"r1"})", R"({"id":"r1","kind":"","note":null,"payload":null})", ""},
      {R"( {"payload":{"b":1,"a":2,"b":[3]},"zz":{"deep":[{"x":null}]},"note":"n","tag":"t",
          "kind":"k","id":"r\u00e9"} )",
       R"({"id":"ré","kind":"k","tag":"t","note":"n","payload":{"a":2,"b":[3]}})", ""},
      {R"({"id":"x","note":null,"tag":null})", R"({"id":"x","kind":"","note":null,"payload":null})",
       ""},
      {R"(["x"])", R"({"id":"x","kind":"","note":null,"payload":null})", ""},
      {R"(["x","k","t","n",[1]])", R"({"id":"x","kind":"k","tag":"t","note":"n","payload":[1]})",
       ""},
      {R"({"\u0069d":"x"})", R"({"id":"x","kind":"","note":null,"payload":null})", ""},
      // Errors.
      {R"({"ID":"x"})", "error: missing field `id` at line 1 column 10",
       "error: missing field `id`"},
      {R"({"id":"a","id":"a"})", "error: duplicate field `id` at line 1 column 14", "-"},
      {R"({"kind":"a","kind":"b"})", "error: duplicate field `kind` at line 1 column 18", "-"},
      {R"({"id":null})", "error: invalid type: null, expected a string at line 1 column 10",
       "error: invalid type: null, expected a string"},
      {R"({"id":"x","kind":5})",
       "error: invalid type: integer `5`, expected a string at line 1 column 18",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"id":"x","note":[1]})",
       "error: invalid type: sequence, expected a string at line 1 column 17",
       "error: invalid type: sequence, expected a string"},
      // Text order is input order; a parsed object is examined in key order.
      {R"({"kind":5,"id":null})",
       "error: invalid type: integer `5`, expected a string at line 1 column 9",
       "error: invalid type: null, expected a string"},
      {R"({"kind":"k"})", "error: missing field `id` at line 1 column 12",
       "error: missing field `id`"},
      {"{}", "error: missing field `id` at line 1 column 2", "error: missing field `id`"},
      {"[]", "error: invalid length 0, expected struct Item with 5 elements at line 1 column 2",
       "error: invalid length 0, expected struct Item with 5 elements"},
      {R"(["x","k","t","n",1,2])", "error: trailing characters at line 1 column 20",
       "error: invalid length 6, expected fewer elements in array"},
      {R"(["x",])", "error: trailing comma at line 1 column 6", "-"},
      {R"(["x" 1])", "error: expected `,` or `]` at line 1 column 6", "-"},
      {R"({"id":"x"} x)", "error: trailing characters at line 1 column 12", "-"},
      {R"({"id":"x"}{})", "error: trailing characters at line 1 column 11", "-"},
      {R"({"id":"x","zz":[1,}]})", "error: expected value at line 1 column 19", "-"},
      {R"({"id":"x","zz":"\q"})", "error: invalid escape at line 1 column 18", "-"},
      {R"("s\"")", "error: invalid type: string \"s\\\"\", expected struct Item at line 1 column 5",
       "error: invalid type: string \"s\\\"\", expected struct Item"},
      {"5", "error: invalid type: integer `5`, expected struct Item at line 1 column 1",
       "error: invalid type: integer `5`, expected struct Item"},
      {"null", "error: invalid type: null, expected struct Item at line 1 column 4",
       "error: invalid type: null, expected struct Item"},
      {" ", "error: EOF while parsing a value at line 1 column 1", "-"},
      {R"({"id":"x")", "error: EOF while parsing an object at line 1 column 9", "-"},
  };
  check_cases<Item>(cases);
}

TEST(JsonRecord, ListsNumbersBooleansAndNestedRecords) {
  // "[[],7]" uses the array form, so items and count come from positions 0 and 1 and the rest take
  // defaults. A nested record's missing field is reported at that record's own closing brace,
  // column 33 in the items case.
  const Case cases[] = {
      {"{}", R"({"items":[],"count":0,"total":null,"on":true,"maybe":null,"first":null})", ""},
      {R"({"items":[{"id":"a"},["b","k"]],"count":4294967295,"total":18446744073709551615,
          "on":false,"maybe":true,"first":{"id":"f","tag":"t"},"label":"l"})",
       R"({"items":[{"id":"a","kind":"","note":null,"payload":null},{"id":"b","kind":"k","note":null,)"
       R"("payload":null}],"count":4294967295,"total":18446744073709551615,"on":false,)"
       R"("maybe":true,"first":{"id":"f","kind":"","tag":"t","note":null,"payload":null},)"
       R"("label":"l"})",
       ""},
      {"[[],7]", R"({"items":[],"count":7,"total":null,"on":true,"maybe":null,"first":null})", ""},
      {R"({"items":null})", "error: invalid type: null, expected a sequence at line 1 column 13",
       "error: invalid type: null, expected a sequence"},
      {R"({"items":{}})", "error: invalid type: map, expected a sequence at line 1 column 9",
       "error: invalid type: map, expected a sequence"},
      {R"({"items":[{"id":"a"},{"kind":"k"}]})", "error: missing field `id` at line 1 column 33",
       "error: missing field `id`"},
      {R"({"count":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 19",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"count":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 11",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"count":2.5})",
       "error: invalid type: floating point `2.5`, expected u32 at line 1 column 12",
       "error: invalid type: floating point `2.5`, expected u32"},
      {R"({"count":1e2})",
       "error: invalid type: floating point `100.0`, expected u32 at line 1 column 12",
       "error: invalid type: floating point `100.0`, expected u32"},
      {R"({"count":"5"})", "error: invalid type: string \"5\", expected u32 at line 1 column 12",
       "error: invalid type: string \"5\", expected u32"},
      {R"({"total":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
       "column 29",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"total":-0})", R"({"items":[],"count":0,"total":0,"on":true,"maybe":null,"first":null})",
       ""},
      {R"({"total":-0.0})",
       "error: invalid type: floating point `-0.0`, expected u64 at line 1 "
       "column 13",
       "error: invalid type: floating point `-0.0`, expected u64"},
      {R"({"on":null})", "error: invalid type: null, expected a boolean at line 1 column 10",
       "error: invalid type: null, expected a boolean"},
      {R"({"on":"true"})",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 12",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"on":tru})", "error: expected ident at line 1 column 10", "-"},
      {R"({"first":5})",
       "error: invalid type: integer `5`, expected struct Item at line 1 "
       "column 10",
       "error: invalid type: integer `5`, expected struct Item"},
  };
  check_cases<Holder>(cases);
}

// The array length error names the index of the first missing required position, not the real
// length. So ["x"] for Pair reports 2, the position of c, with its closing bracket at column 5.
TEST(JsonRecord, ArrayFormLengthErrorsNameTheFirstRequiredPosition) {
  EXPECT_EQ(roundtrip_text<Pair>(R"(["x"])"),
            "error: invalid length 2, expected struct Pair with 3 elements at line 1 column 5");
  EXPECT_EQ(roundtrip_value<Pair>(R"(["x"])"),
            "error: invalid length 2, expected struct Pair with 3 elements");
  // A null in the optional middle position reads as absent and is written back as null.
  EXPECT_EQ(roundtrip_text<Pair>(R"(["x",null,"z"])"), R"({"a":"x","b":null,"c":"z"})");
  EXPECT_EQ(roundtrip_text<One>("[]"),
            "error: invalid length 0, expected struct One with 1 element at line 1 column 2");
  // The object form reports the first missing required field in table order, a, at the closing
  // brace in column 9.
  EXPECT_EQ(roundtrip_text<Pair>(R"({"c":"z"})"), "error: missing field `a` at line 1 column 9");
}

TEST(JsonRecord, NestingIsCountedFromTheRecordsOwnObject) {
  // Builds {"id":"x","payload":[[…]]} with the given depth of brackets; the prefix before the
  // first bracket is 20 characters long.
  auto doc = [](int payload_levels) {
    return R"({"id":"x","payload":)" + std::string(payload_levels, '[') +
           std::string(payload_levels, ']') + "}";
  };
  // With the record's own braces counted, 126 brackets make 127 levels and pass. 127 brackets make
  // 128 levels and fail at column 147, which is the last opening bracket (20 + 127).
  EXPECT_TRUE(from_text<Item>(doc(126)));
  auto r = from_text<Item>(doc(127));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 147");
  // The same holds for a skipped key.
  std::string skipped = R"({"id":"x","zz":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(from_text<Item>(skipped));
}

// from_value also reads bare scalars and arrays. An optional turns null into nullopt but still
// type-checks any other value, so optional<uint32_t> refuses -1 just as uint32_t does.
TEST(JsonRecord, SingleValuesReadFromParsedValues) {
  EXPECT_EQ(*from_value<std::string>(Value("")), "");
  EXPECT_EQ(from_value<std::string>(Value(5)).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(*from_value<std::optional<std::string>>(Value()), std::nullopt);
  EXPECT_EQ(from_value<std::optional<std::string>>(Value(true)).error(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(*from_value<std::optional<bool>>(Value(false)), false);
  EXPECT_EQ(from_value<bool>(Value()).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(*from_value<std::uint32_t>(Value(4294967295u)), 4294967295u);
  EXPECT_EQ(from_value<std::uint32_t>(Value(std::uint64_t{4294967296})).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(from_value<std::optional<std::uint32_t>>(Value(-1)).error(),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(from_value<std::uint32_t>(Value(2.5)).error(),
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(from_value<Array>(Value(Array{1, "a"}))->size(), 2u);
  EXPECT_EQ(from_value<Array>(Value()).error(), "invalid type: null, expected a sequence");
}

TEST(JsonRecord, ListsOfRecordsWriteAsArrays) {
  // Two default Items are filled in so the written array covers escaping, an engaged but empty
  // tag, and a payload object.
  std::vector<Item> items(2);
  items[0].id = "a\n\"";
  items[1].id = "\xc3\xa9";
  items[1].tag = "";
  items[1].payload = Object{{"b", 1}, {"a", Value()}};
  // Newline and quote are escaped, non-ASCII bytes pass through as they are, the empty tag is
  // written because it is present, and payload keys come out sorted with a null.
  EXPECT_EQ(to_text(items),
            R"([{"id":"a\n\"","kind":"","note":null,"payload":null},)"
            R"({"id":"é","kind":"","tag":"","note":null,"payload":{"a":null,"b":1}}])");
  // An empty vector writes as an empty array, not null.
  EXPECT_EQ(to_text(std::vector<Item>{}), "[]");
}

} // namespace
} // namespace vt::json
