/*
 * Gives the front-end enrolment result its JSON field table and its round trip through text. The
 * same record serves as output and as the reader for the stored device details.
 */
#include "records/enroll_ui_result.hpp"

#include "json/record.hpp"

namespace vt::records {

const json::RecordInfo& EnrollUiResult::json_record() {
  using R = EnrollUiResult;
  static const json::RecordInfo info = json::record<R>(
      "EnrollUiResult",
      {
          json::field<&R::device_id, json::required>("device_id"),
          json::field<&R::device_token, json::omit_if_empty>("device_token"),
          json::field<&R::token_expires_at, json::required>("token_expires_at"),
          json::field<&R::profile_id, json::required>("profile_id"),
          json::field<&R::identity_id, json::required>("identity_id"),
          json::field<&R::enrollment_assurance, json::required>("enrollment_assurance"),
          json::field<&R::host_instance, json::required>("host_instance"),
      });
  return info;
}

std::string EnrollUiResult::serialize() const { return json::to_text(*this); }

Result<EnrollUiResult> EnrollUiResult::deserialize(std::string_view text) {
  return json::from_text<EnrollUiResult>(text);
}

}  // namespace vt::records
