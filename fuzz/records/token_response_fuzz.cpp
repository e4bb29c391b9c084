// The broker's TokenResponse from arbitrary bytes.

#include "record_roundtrip.hpp"
#include "records/token_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  vt::fuzz::record_roundtrip<vt::records::TokenResponse>(data, size);
  return 0;
}
