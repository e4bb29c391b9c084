#pragma once
// Percent-encoding of one URL path segment (RFC 3986): ids that go into service paths.

#include <string>
#include <string_view>

namespace vt::encoding {

// Keeps the unreserved characters (ASCII letters and digits, "-", ".", "_", "~") and writes
// every other byte of the text as "%" and two upper-case hex digits, "/" included, so the
// result is always exactly one segment. The ids "." and ".." come out as "%2E" and "%2E%2E":
// left bare they would be dot segments and address another resource.
std::string encode_path_segment(std::string_view text);

} // namespace vt::encoding
