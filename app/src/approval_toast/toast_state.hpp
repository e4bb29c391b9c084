#pragma once
// The approval toast's managed state: the payload the front end last showed, if any.

#include <cstdint>
#include <optional>
#include <string>

#include "util/poison_mutex.hpp"
#include "util/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace vt::toast {

// What the toast shows, as the front end built it; the system never looks inside. JSON keys
// in order: item, extraCount, origin, deviceId, profileId, hostInstance, approvalMethod,
// quietMinutes; all required.
struct ApprovalToastPayload {
  json::Value item; // any JSON value, null included
  std::uint32_t extra_count = 0;
  std::string origin;
  std::string device_id;
  std::string profile_id;
  std::string host_instance;
  std::string approval_method;
  std::uint32_t quiet_minutes = 0;

  static const json::RecordInfo &json_record();

  // Reads the object form (members in key order, unknown keys skipped, then the first
  // missing key in JSON order) or the array form (the eight members in JSON order).
  static Result<ApprovalToastPayload> deserialize(const json::Value &value);
  // Appends the compact JSON text, keys in JSON order.
  void serialize(std::string &out) const;
  // A deep copy: shares nothing with this record.
  ApprovalToastPayload clone() const;

  friend bool operator==(const ApprovalToastPayload &, const ApprovalToastPayload &) = default;
};

struct ApprovalToastState {
  PoisonMutex<std::optional<ApprovalToastPayload>> payload;
};

} // namespace vt::toast
