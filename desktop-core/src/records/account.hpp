#pragma once
// Records of the signed-in user's account.

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace vt::records {

// The answer of GET and PATCH /v1/user/me.
struct MeResponse {
  std::string identity_id;
  std::optional<std::string> display_name;
  std::string primary_email;
  std::string avatar_rel;
  std::string locale;
  std::string timezone;
  std::optional<std::string> profile_id;
  std::string approval_method;
  json::Value auth;

  static const json::RecordInfo &json_record();
  // Compact JSON, keys in field order.
  std::string serialize() const;
  // A whole JSON text; keys are matched exactly, unknown ones skipped.
  static Result<MeResponse> deserialize(std::string_view text);
};

// The answer of GET /v1/user/session.
struct UserSession {
  std::string identity_id;
  std::string audience;
  std::string plane;

  static const json::RecordInfo &json_record();
  // Compact JSON, keys in field order.
  std::string serialize() const;
  // A whole JSON text; keys are matched exactly, unknown ones skipped.
  static Result<UserSession> deserialize(std::string_view text);
};

// The body of PATCH /v1/user/me: only the fields that are set are written.
struct ProfilePatch {
  std::optional<std::string> display_name;
  std::optional<std::string> primary_email;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::string> bio;
  std::optional<std::string> avatar_b64;

  static const json::RecordInfo &json_record();
  // Compact JSON of the fields that are set.
  std::string serialize() const;
};

} // namespace vt::records
