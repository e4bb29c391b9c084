// The JSON reader on arbitrary bytes: it never crashes, and whatever it accepts the
// compact and the pretty writer write back as text that reads as the same value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "json/pretty.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using vt::fuzz::check;
  auto v = vt::json::parse(vt::fuzz::as_text(data, size));
  if (!v) {
    check(!v.error().empty(), "a refused input has an error text");
    return 0;
  }
  const std::string compact = vt::json::write_value(*v);
  auto again = vt::json::parse(compact);
  check(again.ok(), "compact output reads back", again ? "" : again.error());
  check(*again == *v, "compact output reads back as the same value", compact);
  check(vt::json::write_value(*again) == compact, "compact output is stable", compact);

  const std::string pretty = vt::json::write_pretty(*v);
  auto from_pretty = vt::json::parse(pretty);
  check(from_pretty.ok(), "pretty output reads back", from_pretty ? "" : from_pretty.error());
  check(*from_pretty == *v, "pretty output reads back as the same value", pretty);
  return 0;
}
