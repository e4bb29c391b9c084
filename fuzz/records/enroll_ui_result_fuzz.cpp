// EnrollUiResult (the enrolment result and the stored device details) from arbitrary
// bytes, through its own deserialize and serialize as well.

#include "fuzz_check.hpp"
#include "record_roundtrip.hpp"
#include "records/enroll_ui_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using vt::records::EnrollUiResult;
  vt::fuzz::record_roundtrip<EnrollUiResult>(data, size);
  auto rec = EnrollUiResult::deserialize(vt::fuzz::as_text(data, size));
  if (!rec)
    return 0;
  auto again = EnrollUiResult::deserialize(rec->serialize());
  vt::fuzz::check(again.ok() && *again == *rec, "serialize then deserialize is the same record");
  return 0;
}
