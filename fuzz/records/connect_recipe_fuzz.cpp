// ConnectRecipe from arbitrary bytes.

#include "record_roundtrip.hpp"
#include "records/connect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Every accepted recipe must write back as text that reads back unchanged.
  vt::fuzz::record_roundtrip<vt::records::ConnectRecipe>(data, size);
  return 0;
}
