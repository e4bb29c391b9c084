// The stored session pack from arbitrary credential-store text.

#include "fuzz_check.hpp"
#include "session/session_pack.hpp"
#include "record_roundtrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using vt::fuzz::check;
  // Checked first as a plain JSON record, then through the decode and encode pair the credential
  // store uses.
  vt::fuzz::record_roundtrip<vt::app::SessionPack>(data, size);
  auto pack = vt::app::decode_session_pack(vt::fuzz::as_text(data, size));
  if (!pack) {
    // rfind from position 0 can only match at the start, so this is a prefix test.
    check(pack.error().rfind("session pack decode: ", 0) == 0, "decode errors carry their prefix");
    return 0;
  }
  auto text = vt::app::encode_session_pack(*pack);
  check(text.ok(), "an accepted pack encodes");
  auto again = vt::app::decode_session_pack(*text);
  // The comparison is on the decoded packs, not on the encoded text.
  check(again.ok() && *again == *pack, "encode then decode is the same pack", *text);
  return 0;
}
