#pragma once
// The enrolment request body and the service's enrolment answer.

#include <optional>
#include <string>

#include "json/record.hpp"

namespace vt::records {

struct EnrollUiResult;

// The body of POST /v1/user/devices/enroll; absent optional keys are left out.
struct DeviceEnrollRequest {
  std::string public_key_spki_b64;
  std::string pop_signature;
  std::optional<std::string> device_label;
  std::optional<std::string> platform;
  std::optional<std::string> step_up;
  bool enclave_backed = false;

  static const json::RecordInfo &json_record();
  std::string serialize() const;
};

// The answer of POST /v1/user/devices/enroll: seven required texts.
struct DeviceEnrollResponse {
  std::string device_id;
  std::string device_token;
  std::string token_expires_at;
  std::string profile_id;
  std::string identity_id;
  std::string enrollment_assurance;
  std::string host_instance;

  static const json::RecordInfo &json_record();
  static Result<DeviceEnrollResponse> deserialize(std::string_view text);

  // The result for the front end: the seven fields one to one, device token included.
  EnrollUiResult to_ui_result() const;
  // The stored device details: the six fields other than the device token, as one compact
  // JSON object with its keys in byte order.
  std::string stored_device_meta() const;
};

} // namespace vt::records
