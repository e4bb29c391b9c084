#pragma once
// The broker's answer to the token request. Only the access token is used; the rest is read
// and dropped.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace vt::records {

struct TokenResponse {
  std::string access_token; // the only required key
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;

  static const json::RecordInfo &json_record();
};

} // namespace vt::records
