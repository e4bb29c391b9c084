#pragma once
// What the loopback listener makes of the browser's callback request: the request target of
// its first line, and the code, state or provider error of the target's query.

#include <optional>
#include <string>
#include <string_view>

#include "oauth/oauth_error.hpp"
#include "util/result.hpp"

namespace vt::oauth {

struct CallbackParams {
  std::string code;                 // never empty
  std::optional<std::string> state; // absent when the query has no "state" key
};

// The second word of the request line: the bytes are read as UTF-8 (invalid sequences become
// U+FFFD), the line ends at the first line feed (one carriage return before it is dropped),
// words are separated by runs of White_Space. None when the line has fewer than two words.
std::optional<std::string> callback_request_target(std::string_view request_bytes);

// The query is the target after its first "?" (the whole target when there is none). Keys are
// compared as they stand; the values of "code", "state", "error" and "error_description" are
// decoded ("+" is a space, "%" with two hex digits a byte, any other "%" stays). Provider when
// an error text was given, MissingCode when no non-empty code was.
Result<CallbackParams, OAuthError> parse_callback_query(std::string_view target);

} // namespace vt::oauth
