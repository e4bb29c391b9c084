#pragma once
// The pretty writer of rewritten configuration files: keys sorted at every level,
// one member or element per line, two spaces per level, "key": value, empty
// objects and arrays as {} and [], strings escaped as by the compact writer, and no
// line break after the last closing bracket.

#include <string>

#include "json/value.hpp"

namespace vt::json {

void write_pretty(std::string &out, const Value &v);
std::string write_pretty(const Value &v);

} // namespace vt::json
