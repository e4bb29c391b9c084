/*
 * Produces the canonical bytes of a value by recursion. Strings are NFC-normalised before the
 * string writer escapes them, and arrays keep their element order. Objects are rebuilt as pairs of
 * normalised key and value reference, stable-sorted by key bytes and written as key:value with no
 * whitespace. Null, booleans and numbers go straight to the compact writer, and canonical_json
 * only runs write_canonical_json into a fresh string.
 */
#include "json/canonical.hpp"

#include <algorithm>

#include "text/text.hpp"
#include "json/writer.hpp"

namespace vt::json {

// The pairs refer into o, so o must outlive the returned vector.
std::vector<CanonicalMember> collect_canonical_keys(const Object &o) {
  std::vector<CanonicalMember> members;
  members.reserve(o.size());
  for (const auto &[key, value] : o)
    members.emplace_back(text::nfc(key), std::cref(value));
  return members;
}

void write_canonical_json(const Value &v, std::string &out) {
  switch (v.kind()) {
  case Kind::String:
    write_string(out, text::nfc(v.as_string()));
    return;
  case Kind::Array:
    write_joined(
        out, '[', v.as_array(), [&](const Value &e) { write_canonical_json(e, out); }, ']');
    return;
  case Kind::Object: {
    auto members = collect_canonical_keys(v.as_object());
    // Stable: keys equal after normalisation keep their stored-byte order.
    std::stable_sort(
        members.begin(), members.end(),
        [](const CanonicalMember &a, const CanonicalMember &b) { return a.first < b.first; });
    write_joined(
        out, '{', members,
        [&](const CanonicalMember &m) {
          write_string(out, m.first); // normalised already
          out += ':';
          write_canonical_json(m.second.get(), out);
        },
        '}');
    return;
  }
  default:
    write_value(out, v); // null, booleans and numbers
  }
}

std::string canonical_json(const Value &v) {
  std::string out;
  write_canonical_json(v, out);
  return out;
}

} // namespace vt::json
