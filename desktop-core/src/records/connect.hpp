#pragma once
// Records of connect recipes: the recipe, its client targets and the outcome per target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace vt::records {

// One client configuration file a recipe is written into.
struct ConnectClientTarget {
  std::string id;
  std::string label;
  std::string config_path;
  std::string merge_key;
  std::string server_name;
  std::string format; // empty or "json" is applied; anything else is skipped

  static const json::RecordInfo &json_record();
  // Compact JSON, keys in field order.
  std::string serialize() const;
  // A whole JSON text; keys are matched exactly, unknown ones skipped.
  static Result<ConnectClientTarget> deserialize(std::string_view text);
};

// The answer of GET /v1/user/connect/recipe.
struct ConnectRecipe {
  std::string profile_id;
  std::string server_name;
  json::Value entry; // the key is required, any value reads
  std::vector<ConnectClientTarget> clients;
  std::string note;

  static const json::RecordInfo &json_record();
  // Compact JSON, keys in field order.
  std::string serialize() const;
  // A whole JSON text; keys are matched exactly, unknown ones skipped.
  static Result<ConnectRecipe> deserialize(std::string_view text);
};

// The outcome of applying a recipe to one target; written only.
struct ConnectClientResult {
  std::string client_id;
  std::string config_path;
  std::string status;
  std::optional<std::string> detail;

  static const json::RecordInfo &json_record();
  // Compact JSON; `detail` left out when absent.
  std::string serialize() const;
};

} // namespace vt::records
