#pragma once
// Records of the approval flow: the device's pending list and the verdict acknowledgement.

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace vt::records {

// One pending approval request; payload holds its details as the service sent them.
struct PendingItem {
  std::string request_id;
  std::string payload_hash;
  std::string host_instance;
  std::optional<std::string> profile_id;
  json::Value payload;

  static const json::RecordInfo &json_record();
};

// The answer of GET /v1/app/pending.
struct PendingList {
  std::vector<PendingItem> items;
  std::optional<std::string> server_time;

  static const json::RecordInfo &json_record();
};

// The answer of POST /v1/app/verdicts.
struct VerdictAck {
  std::string request_id;
  std::string status;
  std::string decision;

  static const json::RecordInfo &json_record();
};

} // namespace vt::records
