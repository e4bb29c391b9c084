#pragma once
// A small absolute-URL value: enough to hold the front-end address, tell whether a page
// comes from it, and resolve page paths against it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::config {

class Url {
public:
  // Parses an absolute "scheme://host[:port][/path][?query][#fragment]" URL. The scheme and
  // host are lower-cased; an empty path becomes "/". User info is not accepted.
  static Result<Url> parse(std::string_view text);

  const std::string &scheme() const { return scheme_; }
  const std::string &host() const { return host_; }
  // The port, unless absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The written port, else the scheme's default (80 for http, 443 for https).
  std::optional<std::uint16_t> port_or_default() const;
  const std::string &path() const { return path_; }
  const std::optional<std::string> &query() const { return query_; }
  const std::optional<std::string> &fragment() const { return fragment_; }

  // "scheme://host[:port]".
  std::string origin() const;
  // True when both URLs have the same scheme, host and effective port.
  bool same_origin(const Url &other) const;

  // Resolves a reference ("index.html", "/a/b", "../x?q", or an absolute URL) against this URL.
  Result<Url> join(std::string_view reference) const;

  // The serialised form: the origin, the path, then "?query" and "#fragment" when present.
  std::string text() const;

  friend bool operator==(const Url &, const Url &) = default;

private:
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

} // namespace vt::config
