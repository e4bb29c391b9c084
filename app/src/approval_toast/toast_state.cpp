/*
 * Describes ApprovalToastPayload to the generic JSON record machinery, and routes deserialize and
 * serialize through that one description so the key names and order come from a single table.
 */
#include "approval_toast/toast_state.hpp"

namespace vt::toast {

const json::RecordInfo &ApprovalToastPayload::json_record() {
  using P = ApprovalToastPayload;
  // A function-local static, built once on the first call; C++ makes that first initialisation
  // thread-safe.
  static const json::RecordInfo info =
      json::record<P>("ApprovalToastPayload",
                      {
                          json::field<&P::item, json::required>("item"),
                          json::field<&P::extra_count, json::required>("extraCount"),
                          json::field<&P::origin, json::required>("origin"),
                          json::field<&P::device_id, json::required>("deviceId"),
                          json::field<&P::profile_id, json::required>("profileId"),
                          json::field<&P::host_instance, json::required>("hostInstance"),
                          json::field<&P::approval_method, json::required>("approvalMethod"),
                          json::field<&P::quiet_minutes, json::required>("quietMinutes"),
                      });
  return info;
}

Result<ApprovalToastPayload> ApprovalToastPayload::deserialize(const json::Value &value) {
  // Field reading and error reporting come entirely from json_record.
  return json::from_value<ApprovalToastPayload>(value);
}

void ApprovalToastPayload::serialize(std::string &out) const { json::append_text(out, *this); }

// Every member is a plain value (the JSON tree owns its nodes), so a copy is deep.
ApprovalToastPayload ApprovalToastPayload::clone() const { return *this; }

} // namespace vt::toast
