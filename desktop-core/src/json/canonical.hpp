#pragma once
// Canonical JSON, the exact bytes that get signed: object keys sorted by their bytes
// after NFC normalisation, strings and keys NFC-normalised, no whitespace, numbers
// and strings as the compact writer writes them. The same value always gives the
// same bytes.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace vt::json {

// One member of an object: its NFC-normalised key and the value it names.
using CanonicalMember = std::pair<std::string, std::reference_wrapper<const Value>>;

// The canonical text of a value.
std::string canonical_json(const Value &v);

// Appends the canonical text of a value to out.
void write_canonical_json(const Value &v, std::string &out);

// The members of an object in its own (stored-key byte) order, keys NFC-normalised.
std::vector<CanonicalMember> collect_canonical_keys(const Object &o);

} // namespace vt::json
