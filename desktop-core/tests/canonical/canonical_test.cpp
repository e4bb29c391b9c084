#include <gtest/gtest.h>

#include <string>

#include "json/canonical.hpp"
#include "json/reader.hpp"

namespace vt::json {
namespace {

std::string canon(std::string_view text) {
  auto v = parse(text);
  return v ? canonical_json(*v) : "parse: " + v.error();
}

TEST(CanonicalJson, KeysSortByBytesWhateverOrderTheyWereAdded) {
  Object o;
  o["b"] = 1;
  o["a"] = Array{true, Value(), "x"};
  EXPECT_EQ(canonical_json(Value(o)), R"({"a":[true,null,"x"],"b":1})");
  EXPECT_EQ(canon(R"({"\u00e9":1,"ab":2,"a":3,"1":4,"B":5})"),
            "{\"1\":4,\"B\":5,\"a\":3,\"ab\":2,\"\xc3\xa9\":1}");
}

TEST(CanonicalJson, KeysAndStringsAreNfcNormalisedAndSortedAfterwards) {
  // "e" + U+0301 becomes U+00E9 and sorts by its new bytes, after "f".
  EXPECT_EQ(canon(R"({"e\u0301":"e\u0301","f":1})"), "{\"f\":1,\"\xc3\xa9\":\"\xc3\xa9\"}");
  // Keys equal after normalisation are both written, the smaller stored bytes first.
  EXPECT_EQ(canon(R"({"\u00e9":"precomposed","e\u0301":"decomposed"})"),
            "{\"\xc3\xa9\":\"decomposed\",\"\xc3\xa9\":\"precomposed\"}");
  // NFC, not NFKC: the ligature and the full-width letter stay, the Angstrom sign
  // becomes A with ring.
  EXPECT_EQ(canon(R"(["\ufb01","\uff21","\u212b"])"),
            "[\"\xef\xac\x81\",\"\xef\xbc\xa1\",\"\xc3\x85\"]");
}

TEST(CanonicalJson, MembersReferToTheValuesWithNormalisedKeys) {
  Object o;
  o["e\xcc\x81"] = 1;
  o["z"] = 2;
  auto members = collect_canonical_keys(o);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "\xc3\xa9");
  EXPECT_EQ(&members[0].second.get(), &o["e\xcc\x81"]);
  EXPECT_EQ(members[1].first, "z");
}

TEST(CanonicalJson, ScalarsAndEscapes) {
  EXPECT_EQ(canon(R"(["a\nb\tc\u001f/\u2028😀", "", [], {}])"),
            "[\"a\\nb\\tc\\u001f/\xe2\x80\xa8\xf0\x9f\x98\x80\",\"\",[],{}]");
  EXPECT_EQ(canon("[0,2,18446744073709551615,-9223372036854775808]"),
            "[0,2,18446744073709551615,-9223372036854775808]");
  EXPECT_EQ(canonical_json(Value(Array{1.0, 0.1, 1e-5, 1e-6, 1e15, 1e16, 1e21})),
            "[1.0,0.1,0.00001,1e-6,1000000000000000.0,1e+16,1e+21]");
  std::string out = "x";
  write_canonical_json(Value(), out);
  EXPECT_EQ(out, "xnull");
}

TEST(CanonicalJson, SameValueSameBytes) {
  const char *doc = R"( { "z" : [ 1 , { "b" : false , "a" : "A\u030a" } ] , "y" : null } )";
  EXPECT_EQ(canon(doc), "{\"y\":null,\"z\":[1,{\"a\":\"\xc3\x85\",\"b\":false}]}");
  EXPECT_EQ(canon(doc), canon(canon(doc)));
}

} // namespace
} // namespace vt::json
