#pragma once
// The JSON reader: one whole text to a value tree, with the exact error texts.
//
// Errors read "<message> at line L column C": lines count from 1, the column is the
// number of bytes of the line consumed when reading stopped (an empty input gives
// "EOF while parsing a value at line 1 column 0"). Nesting is limited to 127 levels
// of arrays and objects. The reader never reads past its input.

#include <string>
#include <string_view>

#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::json {

// Parses the whole text as one JSON value; only whitespace may follow it.
// Non-negative integers that fit become unsigned ("-0" too), negative ones that fit
// signed, every other number a double ("-0.0" stays a double); a repeated object key
// keeps its last value.
Result<Value, std::string> parse(std::string_view text);

} // namespace vt::json
