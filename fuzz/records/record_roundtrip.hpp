#pragma once
// The shared property of every record reader: it never crashes on any bytes, and a
// record it accepts is written as JSON text that reads back, from text and from a parsed
// value alike, as the same record (the same text when written again).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace vt::fuzz {

template <class R> void record_roundtrip(const std::uint8_t *data, std::size_t size) {
  auto rec = json::from_text<R>(as_text(data, size));
  if (!rec) {
    check(!rec.error().empty(), "a refused input has an error text");
    return;
  }
  const std::string written = json::to_text(*rec);
  auto value = json::parse(written);
  check(value.ok(), "the written record is JSON", written);

  auto again = json::from_text<R>(written);
  check(again.ok(), "the written record reads back", again ? written : again.error());
  check(json::to_text(*again) == written, "the record read back is the same", written);

  auto from_value = json::from_value<R>(*value);
  check(from_value.ok(), "the written record reads back from its value",
        from_value ? written : from_value.error());
  check(json::to_text(*from_value) == written, "the record read from its value is the same",
        written);
}

} // namespace vt::fuzz
