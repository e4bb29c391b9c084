#pragma once
// The enrolment result shown to the front end, also the record the stored device details
// are read back into.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::json {
class RecordInfo;
}

namespace vt::records {

struct EnrollUiResult {
  std::string device_id;
  std::string device_token;  // optional on input; left out of the output when empty
  std::string token_expires_at;
  std::string profile_id;
  std::string identity_id;
  std::string enrollment_assurance;
  std::string host_instance;

  static const json::RecordInfo& json_record();

  // Compact JSON, keys in field order.
  std::string serialize() const;
  // A whole JSON text; the reader's error text with its position on failure.
  static Result<EnrollUiResult> deserialize(std::string_view text);

  friend bool operator==(const EnrollUiResult&, const EnrollUiResult&) = default;
};

}  // namespace vt::records
