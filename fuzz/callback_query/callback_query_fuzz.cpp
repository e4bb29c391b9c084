// The loopback listener's request handling on arbitrary request bytes: the request target
// of the first line and the callback query parser never crash, give valid UTF-8 and only
// the documented outcomes; a query built from arbitrary code and state values gives them
// back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/form.hpp"
#include "fuzz_check.hpp"
#include "oauth/callback.hpp"
#include "text/text.hpp"

namespace {

using vt::fuzz::check;
using vt::oauth::OAuthError;

void check_query(std::string_view target) {
  auto parsed = vt::oauth::parse_callback_query(target);
  if (parsed) {
    check(!parsed->code.empty(), "an accepted callback has a code");
    check(vt::text::is_valid_utf8(parsed->code), "the code is UTF-8");
    check(!parsed->state || vt::text::is_valid_utf8(*parsed->state), "the state is UTF-8");
  } else {
    const OAuthError &e = parsed.error();
    check(e.is<OAuthError::Provider>() || e.is<OAuthError::MissingCode>(),
          "a refused callback is a provider error or a missing code");
    check(vt::text::is_valid_utf8(e.display()), "the error text is UTF-8");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto bytes = vt::fuzz::as_text(data, size);

  if (auto target = vt::oauth::callback_request_target(bytes)) {
    check(!target->empty(), "a request target is not empty");
    check(vt::text::is_valid_utf8(*target), "a request target is UTF-8");
    check(target->find('\n') == std::string::npos, "a request target is on the first line");
    check_query(*target);
  }
  check_query(bytes);

  // The bytes split at the first NUL into a code and a state, sent the way a broker would.
  const auto nul = bytes.find('\0');
  const std::string_view code = bytes.substr(0, nul);
  const std::string_view state = nul == std::string_view::npos ? "" : bytes.substr(nul + 1);
  const std::string query =
      "/oauth/callback?" + vt::encoding::join_form_pairs({{"code", code}, {"state", state}});
  auto parsed = vt::oauth::parse_callback_query(query);
  if (code.empty()) {
    check(!parsed && parsed.error().is<OAuthError::MissingCode>(), "an empty code is missing");
  } else {
    check(parsed.ok(), "an encoded code and state parse", query);
    check(parsed->code == vt::text::from_utf8_lossy(code), "the code comes back", query);
    check(parsed->state == vt::text::from_utf8_lossy(state), "the state comes back", query);
  }
  auto line = vt::oauth::callback_request_target("GET " + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
  check(line.has_value() && *line == query, "the target of an encoded request line comes back",
        query);
  return 0;
}
