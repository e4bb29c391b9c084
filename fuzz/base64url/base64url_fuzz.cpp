// The strict base64url decoder on arbitrary text: every accepted text is the encoding of
// the bytes it decodes to (one text per byte string), and every byte string survives
// encoding and decoding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "encoding/base64url.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using vt::fuzz::check;
  const auto text = vt::fuzz::as_text(data, size);
  auto decoded = vt::encoding::base64url_decode(text);
  if (decoded) {
    check(vt::encoding::base64url_encode(*decoded) == text, "an accepted text is canonical");
  } else {
    check(!decoded.error().empty(), "a refused text has an error text");
  }

  const std::string encoded = vt::encoding::base64url_encode(std::span(data, size));
  auto back = vt::encoding::base64url_decode(encoded);
  check(back.ok(), "an encoding decodes", back ? "" : back.error());
  check(back->size() == size && std::equal(back->begin(), back->end(), data),
        "bytes survive encoding and decoding");
  return 0;
}
