/*
 * Checks that Value keeps integer sign kind, that 1 and 1.0 compare unequal, and that Object
 * iterates keys in byte order, uppercase before lowercase before non-ASCII.
 */
#include <gtest/gtest.h>

#include "json/value.hpp"

namespace vt::json {
namespace {

TEST(JsonValue, NumbersKeepTheirKindAndObjectsSortByBytes) {
  EXPECT_EQ(Value(std::int64_t{5}).kind(), Kind::Unsigned);
  EXPECT_EQ(Value(std::int64_t{-5}).kind(), Kind::Signed);
  EXPECT_NE(Value(1), Value(1.0));
  Object o;
  o["a"] = 1;
  o["B"] = 2;
  o["\xc3\xa9"] = 3;
  std::string order;
  for (const auto& [k, v] : o) order += k + ",";
  EXPECT_EQ(order, "B,a,\xc3\xa9,");
}

}  // namespace
}  // namespace vt::json
