// The enrolment answer from arbitrary bytes, and the two records made from it: the result
// for the front end and the stored device details, which read back as the same fields.

#include "fuzz_check.hpp"
#include "record_roundtrip.hpp"
#include "records/device_enroll.hpp"
#include "records/enroll_ui_result.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using vt::fuzz::check;
  using vt::records::EnrollUiResult;
  vt::fuzz::record_roundtrip<vt::records::DeviceEnrollResponse>(data, size);
  auto rec = vt::records::DeviceEnrollResponse::deserialize(vt::fuzz::as_text(data, size));
  if (!rec)
    return 0;

  const EnrollUiResult ui = rec->to_ui_result();
  auto shown = EnrollUiResult::deserialize(ui.serialize());
  check(shown.ok() && *shown == ui, "the front end's result reads back");

  const std::string meta = rec->stored_device_meta();
  auto stored = EnrollUiResult::deserialize(meta);
  check(stored.ok(), "the stored device details read back", meta);
  EnrollUiResult expected = ui;
  expected.device_token.clear();
  check(*stored == expected, "the stored device details keep every field but the token", meta);
  auto keys = vt::json::parse(meta);
  check(keys.ok() && keys->find("device_token") == nullptr,
        "the stored device details hold no token", meta);
  return 0;
}
