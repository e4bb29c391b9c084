/*
 * Gives the connect records their JSON field tables. Each table is built once, on first call, as a
 * function-local static. serialize and deserialize go through the generic json::to_text and
 * json::from_text. A recipe holds a list of client targets. The per-target result is only written,
 * so it has a serializer and no reader.
 */
#include "records/connect.hpp"

namespace vt::records {

using json::field;
using json::omit_if_absent;
using json::required;

const json::RecordInfo &ConnectClientTarget::json_record() {
  // Five of the six keys are marked required; format alone is not.
  static const json::RecordInfo info = json::record<ConnectClientTarget>(
      "ConnectClientTarget", {
                                 field<&ConnectClientTarget::id, required>("id"),
                                 field<&ConnectClientTarget::label, required>("label"),
                                 field<&ConnectClientTarget::config_path, required>("config_path"),
                                 field<&ConnectClientTarget::merge_key, required>("merge_key"),
                                 field<&ConnectClientTarget::server_name, required>("server_name"),
                                 field<&ConnectClientTarget::format>("format"),
                             });
  return info;
}

const json::RecordInfo &ConnectRecipe::json_record() {
  // profile_id, server_name and entry are required; clients and note are not. Because entry is a
  // json::Value, any JSON value under that key satisfies it.
  static const json::RecordInfo info = json::record<ConnectRecipe>(
      "ConnectRecipe", {
                           field<&ConnectRecipe::profile_id, required>("profile_id"),
                           field<&ConnectRecipe::server_name, required>("server_name"),
                           field<&ConnectRecipe::entry, required>("entry"),
                           field<&ConnectRecipe::clients>("clients"),
                           field<&ConnectRecipe::note>("note"),
                       });
  return info;
}

const json::RecordInfo &ConnectClientResult::json_record() {
  // No key is required here. detail is the only key that is written conditionally.
  static const json::RecordInfo info = json::record<ConnectClientResult>(
      "ConnectClientResult", {
                                 field<&ConnectClientResult::client_id>("client_id"),
                                 field<&ConnectClientResult::config_path>("config_path"),
                                 field<&ConnectClientResult::status>("status"),
                                 field<&ConnectClientResult::detail, omit_if_absent>("detail"),
                             });
  return info;
}

std::string ConnectClientTarget::serialize() const { return json::to_text(*this); }

Result<ConnectClientTarget> ConnectClientTarget::deserialize(std::string_view text) {
  return json::from_text<ConnectClientTarget>(text);
}

std::string ConnectRecipe::serialize() const { return json::to_text(*this); }

Result<ConnectRecipe> ConnectRecipe::deserialize(std::string_view text) {
  return json::from_text<ConnectRecipe>(text);
}

std::string ConnectClientResult::serialize() const { return json::to_text(*this); }

} // namespace vt::records
