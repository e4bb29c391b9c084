/*
 * Writes an indented form of a value recursively. Each element or member of a non-empty array or
 * object goes on its own line one level deeper, and the closing bracket returns to the container's
 * level. Scalars and empty containers go to the compact writer, and members are written in the
 * object's own iteration order.
 */
#include "json/pretty.hpp"

#include "json/writer.hpp"

namespace vt::json {
namespace {

void newline(std::string &out, std::size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

void pretty(std::string &out, const Value &v, std::size_t level) {
  if (v.is_array() && !v.as_array().empty()) {
    out += '[';
    bool first = true;
    for (const auto &e : v.as_array()) {
      if (!first)
        out += ',';
      first = false;
      newline(out, level + 1);
      pretty(out, e, level + 1);
    }
    // At level 0 the array [1] becomes three lines: "[", "  1" and "]".
    newline(out, level);
    out += ']';
  } else if (v.is_object() && !v.as_object().empty()) {
    out += '{';
    bool first = true;
    for (const auto &[k, e] : v.as_object()) {
      if (!first)
        out += ',';
      first = false;
      newline(out, level + 1);
      write_string(out, k);
      out += ": ";
      pretty(out, e, level + 1);
    }
    newline(out, level);
    out += '}';
  } else {
    write_value(out, v); // scalars, [] and {}
  }
}

} // namespace

void write_pretty(std::string &out, const Value &v) { pretty(out, v, 0); }

std::string write_pretty(const Value &v) {
  std::string out;
  pretty(out, v, 0);
  return out;
}

} // namespace vt::json
