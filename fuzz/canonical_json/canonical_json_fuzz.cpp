// Canonical JSON of arbitrary values: the same value always gives the same bytes, the
// text is compact JSON that reads back, and writing it canonically again changes nothing
// unless two keys of one object became equal under normalisation.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.hpp"
#include "text/text.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using vt::fuzz::check;
using vt::json::Value;

// True when some object holds two keys that are equal after NFC.
bool keys_collide(const Value &v) {
  if (v.is_array()) {
    for (const auto &e : v.as_array()) {
      if (keys_collide(e))
        return true;
    }
  } else if (v.is_object()) {
    std::set<std::string> seen;
    for (const auto &[k, e] : v.as_object()) {
      if (!seen.insert(vt::text::nfc(k)).second || keys_collide(e))
        return true;
    }
  }
  return false;
}

void check_canonical(const Value &v) {
  const std::string text = vt::json::canonical_json(v);
  check(vt::json::canonical_json(Value(v)) == text, "a copy gives the same bytes", text);
  std::string appended = "x";
  vt::json::write_canonical_json(v, appended);
  check(appended == "x" + text, "appending writes the same bytes", text);

  auto back = vt::json::parse(text);
  check(back.ok(), "canonical text reads back", back ? text : back.error());
  if (keys_collide(v))
    return;
  check(vt::json::write_value(*back) == text, "canonical text is compact and sorted", text);
  check(vt::json::canonical_json(*back) == text, "canonical text is its own canonical form", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto input = vt::fuzz::as_text(data, size);
  if (auto v = vt::json::parse(input)) {
    check_canonical(*v);
    auto reread = vt::json::parse(vt::json::write_value(*v));
    check(reread.ok() && vt::json::canonical_json(*reread) == vt::json::canonical_json(*v),
          "the value read back from its text gives the same bytes");
  }
  // Strings built in code need not be valid UTF-8; their canonical text must still be JSON.
  check_canonical(Value(std::string(input)));
  vt::json::Object o;
  o.emplace(std::string(input), Value(nullptr));
  check_canonical(Value(std::move(o)));
  return 0;
}
