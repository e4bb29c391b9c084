#pragma once
// Form encoding of the sign-in's query strings and token request bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::encoding {

// One pass over the UTF-8 bytes: ASCII letters, digits and "-" "." "_" "~" are kept, a space
// becomes "+", every other byte "%XX" in upper-case hex. Unlike the WHATWG form serialiser,
// "~" is kept and "*" is encoded.
std::string form_encode(std::string_view text);

// "key=value" for each pair, both sides form-encoded, in order. The caller joins with "&".
std::vector<std::string>
encode_form_pairs(const std::vector<std::pair<std::string_view, std::string_view>> &pairs);

// encode_form_pairs joined with "&".
std::string
join_form_pairs(const std::vector<std::pair<std::string_view, std::string_view>> &pairs);

} // namespace vt::encoding
