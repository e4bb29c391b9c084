/*
 * Pulls the request target out of the raw bytes of the browser's callback request, and reads code,
 * state and error from that target's query. callback_request_target converts the bytes lossily to
 * UTF-8, cuts out the first line, and splits it with words, which uses ICU's White_Space property.
 * parse_callback_query walks the '&'-separated pieces and decodes only the four known keys through
 * decode_value.
 */
#include "oauth/callback.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "text/text.hpp"

namespace vt::oauth {

namespace {

// Returning -1 for a non-hex character lets the caller check both digits before decoding.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%XX" a byte; a "%" without two hex digits after it stays as it is.
std::string decode_value(std::string_view v) {
  std::string bytes;
  bytes.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 &&
               hex_value(v[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Decoded escapes can form invalid UTF-8, such as "%FF"; the lossy conversion replaces those
  // sequences.
  return text::from_utf8_lossy(bytes);
}

// Words of a valid UTF-8 line, split at runs of White_Space.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < line.size()) {
    const text::Utf8Step step = text::decode_utf8(line, i);
    // A sequence that does not decode counts as non-space and joins the current word; step.len
    // moves past it.
    const bool space = step.valid && u_isUWhiteSpace(static_cast<UChar32>(step.cp));
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += step.len;
  }
  if (start != std::string_view::npos)
    out.push_back(line.substr(start));
  return out;
}

} // namespace

std::optional<std::string> callback_request_target(std::string_view request_bytes) {
  const std::string text = text::from_utf8_lossy(request_bytes);
  std::string_view line = text;
  const std::size_t lf = line.find('\n');
  if (lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
  }
  const std::vector<std::string_view> w = words(line);
  if (w.size() < 2)
    return std::nullopt;
  // "GET /cb?code=x HTTP/1.1" gives "/cb?code=x".
  return std::string(w[1]);
}

Result<CallbackParams, OAuthError> parse_callback_query(std::string_view target) {
  const std::size_t q = target.find('?');
  std::string_view query = q == std::string_view::npos ? target : target.substr(q + 1);

  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  // A piece with no '=' gets an empty value. A repeated code, state or error key replaces the
  // earlier value.
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view raw =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "code") {
      code = decode_value(raw);
    } else if (key == "state") {
      state = decode_value(raw);
    } else if (key == "error") {
      error = decode_value(raw);
    } else if (key == "error_description") {
      // "error=denied&error_description=no" gives "denied: no". If the description comes first, a
      // later "error" key replaces it.
      if (error) {
        *error += ": ";
        *error += decode_value(raw);
      } else {
        error = decode_value(raw);
      }
    }
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }

  // A provider error wins even when a code is present in the same query.
  if (error)
    return err(OAuthError(OAuthError::Provider{std::move(*error)}));
  // "code=" gives an empty code, which counts as missing.
  if (!code || code->empty())
    return err(OAuthError(OAuthError::MissingCode{}));
  return CallbackParams{std::move(*code), std::move(state)};
}

} // namespace vt::oauth
