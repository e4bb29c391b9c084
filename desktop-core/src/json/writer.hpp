#pragma once
// The compact JSON writer and the single number and string writers every other
// writer (records, pretty, canonical) goes through.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace vt::json {

// Appends the decimal digits of an integer.
void write_u64(std::string &out, std::uint64_t n);
void write_i64(std::string &out, std::int64_t n);

// Appends the shortest digits that read back as the same double, positional for a
// decimal exponent from -5 to 15 (1.0, 0.1, 0.00001, 1000000000000000.0), otherwise
// exponent form (1e-6, 1e+16, 1.5e+21); -0.0 keeps its sign; not finite gives null.
void write_double(std::string &out, double d);

// Appends a quoted JSON string: only ", \ and controls below 0x20 are escaped
// (\b \t \n \f \r, others as \u00xx in lower-case hex); everything else is raw.
void write_string(std::string &out, std::string_view s);

// Appends open, then each item through write_item with ',' between, then close.
template <class Range, class WriteItem>
void write_joined(std::string &out, char open, const Range &items, WriteItem &&write_item,
                  char close) {
  out += open;
  bool first = true;
  for (const auto &item : items) {
    if (!first)
      out += ',';
    first = false;
    write_item(item);
  }
  out += close;
}

// Appends a value compactly: no whitespace, object members in their sorted order.
void write_value(std::string &out, const Value &v);
std::string write_value(const Value &v);

// The description of a value found where another kind was expected: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"...\"",
// "sequence", "map".
std::string describe(const Value &v);

} // namespace vt::json
