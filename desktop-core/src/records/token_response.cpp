/*
 * Field table of the token answer, built once as a function-local static. Only access_token is
 * marked required, and expires_in reads as an optional unsigned 64-bit number.
 */
#include "records/token_response.hpp"

namespace vt::records {

const json::RecordInfo &TokenResponse::json_record() {
  using R = TokenResponse;
  static const json::RecordInfo info = json::record<R>(
      "TokenResponse", {
                           json::field<&R::access_token, json::required>("access_token"),
                           json::field<&R::token_type>("token_type"),
                           json::field<&R::expires_in>("expires_in"),
                           json::field<&R::refresh_token>("refresh_token"),
                           json::field<&R::scope>("scope"),
                       });
  return info;
}

} // namespace vt::records
