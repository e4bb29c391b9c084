/*
 * Field tables for the approval-flow records, each built once on first call as a function-local
 * static. These records have no text functions of their own in this file; the tables are what JSON
 * reading works from.
 */
#include "records/pending.hpp"

namespace vt::records {

using json::field;
using json::required;

const json::RecordInfo &PendingItem::json_record() {
  static const json::RecordInfo info = json::record<PendingItem>(
      "PendingItem", {
                         field<&PendingItem::request_id, required>("request_id"),
                         field<&PendingItem::payload_hash>("payload_hash"),
                         field<&PendingItem::host_instance>("host_instance"),
                         field<&PendingItem::profile_id>("profile_id"),
                         field<&PendingItem::payload>("payload"),
                     });
  return info;
}

const json::RecordInfo &PendingList::json_record() {
  static const json::RecordInfo info =
      json::record<PendingList>("PendingList", {
                                                   field<&PendingList::items>("items"),
                                                   field<&PendingList::server_time>("server_time"),
                                               });
  return info;
}

const json::RecordInfo &VerdictAck::json_record() {
  static const json::RecordInfo info = json::record<VerdictAck>(
      "VerdictAck", {
                        field<&VerdictAck::request_id, required>("request_id"),
                        field<&VerdictAck::status>("status"),
                        field<&VerdictAck::decision>("decision"),
                    });
  return info;
}

} // namespace vt::records
