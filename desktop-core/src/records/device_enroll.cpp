/*
 * Maps the enrolment request and answer to JSON. It also turns the answer into the two forms the
 * app keeps: the front-end result, which carries the device token, and the stored device details,
 * which do not. The stored details are written so that EnrollUiResult can read them back, since
 * its device_token is optional on input.
 */
#include "records/device_enroll.hpp"

#include "records/enroll_ui_result.hpp"
#include "json/writer.hpp"

namespace vt::records {

const json::RecordInfo &DeviceEnrollRequest::json_record() {
  using R = DeviceEnrollRequest;
  // Three keys are always written, and the boolean enclave_backed goes out even when false. The
  // optional label, platform and step-up are written only when set.
  static const json::RecordInfo info = json::record<R>(
      "DeviceEnrollRequest",
      {
          json::field<&R::public_key_spki_b64, json::required>("public_key_spki_b64"),
          json::field<&R::pop_signature, json::required>("pop_signature"),
          json::field<&R::device_label, json::omit_if_absent>("device_label"),
          json::field<&R::platform, json::omit_if_absent>("platform"),
          json::field<&R::step_up, json::omit_if_absent>("step_up"),
          json::field<&R::enclave_backed, json::required>("enclave_backed"),
      });
  return info;
}

std::string DeviceEnrollRequest::serialize() const { return json::to_text(*this); }

const json::RecordInfo &DeviceEnrollResponse::json_record() {
  using R = DeviceEnrollResponse;
  // All seven keys are marked required.
  static const json::RecordInfo info = json::record<R>(
      "DeviceEnrollResponse",
      {
          json::field<&R::device_id, json::required>("device_id"),
          json::field<&R::device_token, json::required>("device_token"),
          json::field<&R::token_expires_at, json::required>("token_expires_at"),
          json::field<&R::profile_id, json::required>("profile_id"),
          json::field<&R::identity_id, json::required>("identity_id"),
          json::field<&R::enrollment_assurance, json::required>("enrollment_assurance"),
          json::field<&R::host_instance, json::required>("host_instance"),
      });
  return info;
}

Result<DeviceEnrollResponse> DeviceEnrollResponse::deserialize(std::string_view text) {
  return json::from_text<DeviceEnrollResponse>(text);
}

EnrollUiResult DeviceEnrollResponse::to_ui_result() const {
  // Aggregate initialization is positional, so this order must follow EnrollUiResult's member
  // order. All seven members are strings, so a reorder would still compile and swap values
  // silently.
  return EnrollUiResult{device_id,   device_token,         token_expires_at, profile_id,
                        identity_id, enrollment_assurance, host_instance};
}

std::string DeviceEnrollResponse::stored_device_meta() const {
  // The object writer keeps its members in sorted key order.
  json::Object meta;
  // device_token is left out of the stored details. The keys are emplaced in byte order, which
  // matches the writer's sorted output.
  meta.emplace("device_id", device_id);
  meta.emplace("enrollment_assurance", enrollment_assurance);
  meta.emplace("host_instance", host_instance);
  meta.emplace("identity_id", identity_id);
  meta.emplace("profile_id", profile_id);
  meta.emplace("token_expires_at", token_expires_at);
  return json::write_value(json::Value(std::move(meta)));
}

} // namespace vt::records
