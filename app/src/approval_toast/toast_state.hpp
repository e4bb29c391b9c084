#pragma once
// The approval toast's managed state: the payload the front end last showed, if any.

#include <cstdint>
#include <optional>
#include <string>

#include "util/poison_mutex.hpp"
#include "json/value.hpp"

namespace vt::toast {

// What the toast shows, as the front end built it; the system never looks inside. JSON keys
// in order: item, extraCount, origin, deviceId, profileId, hostInstance, approvalMethod,
// quietMinutes. Copies are deep (plain value members).
struct ApprovalToastPayload {
  json::Value item; // any JSON value, null included
  std::uint32_t extra_count = 0;
  std::string origin;
  std::string device_id;
  std::string profile_id;
  std::string host_instance;
  std::string approval_method;
  std::uint32_t quiet_minutes = 0;
};

struct ApprovalToastState {
  PoisonMutex<std::optional<ApprovalToastPayload>> payload;
};

} // namespace vt::toast
