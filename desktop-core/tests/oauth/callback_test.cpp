/*
 * Drives the OAuth loopback callback helpers with raw input. parse_callback_query turns a request
 * target into a code and an optional state, or into an OAuthError. callback_request_target takes
 * the target out of raw request bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "oauth/callback.hpp"

namespace {

using vt::oauth::callback_request_target;
using vt::oauth::parse_callback_query;

struct QueryCase {
  std::string target;
  std::string expected; // "code=..|state=.." (state "-" when absent), or the error text
};

// Flattens either outcome into one string so a single table holds successes and errors; an absent
// state shows as "-", distinct from an empty one.
std::string describe(const std::string &target) {
  auto r = parse_callback_query(target);
  if (!r)
    return r.error().display();
  return "code=" + r->code + "|state=" + (r->state ? *r->state : "-");
}

// Only the text after the first ? is read, or the whole text when there is none. Empty pairs and
// empty keys are skipped, and a repeated key keeps its last value. A value runs to the end of its
// pair, past further = signs, and a key with no = gets an empty value. An empty code counts as
// missing.
TEST(CallbackQuery, Cases) {
  // Percent escapes and + are decoded once, and only in values. A broken escape stays literal, and
  // a byte that is not UTF-8 is replaced. Any error pair wins over a code. Pairs are taken in
  // order, so whether error or error_description comes first changes the text, as the reversed
  // cases show.
  const std::vector<QueryCase> cases = {
      {"/oauth/callback?code=abc&state=S", "code=abc|state=S"},
      {"/oauth/callback?code=abc", "code=abc|state=-"},
      {"/oauth/callback?code=abc&state=", "code=abc|state="},
      {"/oauth/callback?code=abc&state", "code=abc|state="},
      {"code=abc&state=S", "code=abc|state=S"},
      {"/cb?x=1&&code=c&=v&state=s&other", "code=c|state=s"},
      {"/cb?code=1&code=2&state=a&state=b", "code=2|state=b"},
      {"/cb?code=a=b=c", "code=a=b=c|state=-"},
      {"/cb?a?b&code=x", "code=x|state=-"},
      // values are decoded, keys are not
      {"/cb?code=a%2", "code=a%2|state=-"},
      {"/cb?code=a%", "code=a%|state=-"},
      {"/cb?code=a%zz", "code=a%zz|state=-"},
      {"/cb?code=a%41", "code=aA|state=-"},
      {"/cb?code=a%4a%4A", "code=aJJ|state=-"},
      {"/cb?code=a+b", "code=a b|state=-"},
      {"/cb?code=%C3%A9", "code=\xC3\xA9|state=-"},
      {"/cb?code=%FF", "code=\xEF\xBF\xBD|state=-"},
      {"/cb?code=%2541", "code=%41|state=-"},
      {"/cb?CODE=x", "missing authorization code"},
      {"/cb?co%64e=x", "missing authorization code"},
      {"/cb?code=&state=S", "missing authorization code"},
      {"/favicon.ico", "missing authorization code"},
      {"", "missing authorization code"},
      // provider errors win over a code
      {"/oauth/callback?error=access_denied", "oauth error: access_denied"},
      {"/cb?error=invalid_request&error_description=Bad+thing",
       "oauth error: invalid_request: Bad thing"},
      {"/cb?error_description=x&error=y", "oauth error: y"},
      {"/cb?error_description=a&error_description=b", "oauth error: a: b"},
      {"/cb?error=x&code=c&state=S", "oauth error: x"},
      {"/cb?error=", "oauth error: "},
      {"/cb?error=a%20b%3A", "oauth error: a b:"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(describe(c.target), c.expected) << c.target;
}

TEST(CallbackRequestLine, SecondWordIsTheTarget) {
  // The target is the second run of non-white-space on the first line, which ends at CR or LF.
  // Unicode white space also separates words. A first line with fewer than two words gives
  // nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"GET /oauth/callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n", "/oauth/callback?code=a"},
      {"GET /x HTTP/1.1\nHost: x\n\n", "/x"},
      {"POST /x", "/x"},
      {"HEAD  \t /x  extra words", "/x"},
      {"GET\xC2\xA0/nbsp HTTP/1.1\r\n", "/nbsp"},      // U+00A0 is White_Space
      {"GET\xE3\x80\x80/ideo\r\n", "/ideo"},           // U+3000
      {"GET\xE2\x80\x8B/zwsp\r\n", std::nullopt},      // U+200B is not
      {"GET /a\xFFz HTTP/1.1\r\n", "/a\xEF\xBF\xBDz"}, // invalid byte read lossily
      {"GET /x\r\r\n", "/x"},
      {"GET\r\n/next-line", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"\r\n", std::nullopt},
      {"   \r\n", std::nullopt},
  };
  for (const auto &[bytes, target] : cases)
    EXPECT_EQ(callback_request_target(bytes), target) << bytes;
}

} // namespace
