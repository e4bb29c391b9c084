/*
 * Maps the account records to JSON. Each json_record builds its field table once, as a
 * function-local static, so every later call returns the same object. serialize and deserialize
 * pass the record to the generic json::to_text and json::from_text, which take the record's fields
 * from that table.
 */
#include "records/account.hpp"

namespace vt::records {

using json::field;
using json::omit_if_absent;
using json::required;

const json::RecordInfo &MeResponse::json_record() {
  // Only identity_id is marked required. auth is a json::Value, so any JSON value under that key
  // fits the field.
  static const json::RecordInfo info = json::record<MeResponse>(
      "MeResponse", {
                        field<&MeResponse::identity_id, required>("identity_id"),
                        field<&MeResponse::display_name>("display_name"),
                        field<&MeResponse::primary_email>("primary_email"),
                        field<&MeResponse::avatar_rel>("avatar_rel"),
                        field<&MeResponse::locale>("locale"),
                        field<&MeResponse::timezone>("timezone"),
                        field<&MeResponse::profile_id>("profile_id"),
                        field<&MeResponse::approval_method>("approval_method"),
                        field<&MeResponse::auth>("auth"),
                    });
  return info;
}

const json::RecordInfo &UserSession::json_record() {
  // identity_id and audience are marked required; plane is not.
  static const json::RecordInfo info = json::record<UserSession>(
      "UserSession", {
                         field<&UserSession::identity_id, required>("identity_id"),
                         field<&UserSession::audience, required>("audience"),
                         field<&UserSession::plane>("plane"),
                     });
  return info;
}

const json::RecordInfo &ProfilePatch::json_record() {
  // Every field is omit_if_absent, so each unset optional writes no key, and a patch with nothing
  // set writes no keys at all.
  static const json::RecordInfo info = json::record<ProfilePatch>(
      "ProfilePatch", {
                          field<&ProfilePatch::display_name, omit_if_absent>("display_name"),
                          field<&ProfilePatch::primary_email, omit_if_absent>("primary_email"),
                          field<&ProfilePatch::locale, omit_if_absent>("locale"),
                          field<&ProfilePatch::timezone, omit_if_absent>("timezone"),
                          field<&ProfilePatch::bio, omit_if_absent>("bio"),
                          field<&ProfilePatch::avatar_b64, omit_if_absent>("avatar_b64"),
                      });
  return info;
}

std::string MeResponse::serialize() const { return json::to_text(*this); }

Result<MeResponse> MeResponse::deserialize(std::string_view text) {
  return json::from_text<MeResponse>(text);
}

std::string UserSession::serialize() const { return json::to_text(*this); }

Result<UserSession> UserSession::deserialize(std::string_view text) {
  return json::from_text<UserSession>(text);
}

// There is no deserialize, because the patch is only ever sent.
std::string ProfilePatch::serialize() const { return json::to_text(*this); }

} // namespace vt::records
