#include "config/url.hpp"

#include <cctype>
#include <charconv>
#include <vector>

namespace vt::config {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
    return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool valid_host(std::string_view h) {
  if (h.empty())
    return false;
  // A bracketed host needs at least one character inside and may hold only hex digits, ':' and
  // '.', e.g. "[::1]".
  if (h.front() == '[') { // IPv6 literal
    if (h.back() != ']' || h.size() < 3)
      return false;
    for (char c : h.substr(1, h.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return false;
    }
    return true;
  }
  for (char c : h) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  return std::nullopt;
}

bool valid_rest(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Every byte up to and including space, and DEL, is refused; bytes from 0x80 up pass.
    if (u <= 0x20 || u == 0x7f)
      return false;
  }
  return true;
}

// Removes "." and ".." segments of an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 1; // path starts with "/"
  bool trailing_slash = false;
  // Trace: "/a/b/../c/." gives segments a, b, .., c and "."; ".." drops b and the final "." asks
  // for a trailing slash, so the result is "/a/c/". An empty segment is kept, so "/a/" stays "/a/"
  // and "/" stays "/".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos)
      j = path.size();
    std::string_view seg = path.substr(i, j - i);
    bool last = j == path.size();
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      // A ".." above the root is dropped, so "/../x" becomes "/x".
      if (!out.empty())
        out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    i = j + 1;
  }
  std::string result;
  for (std::string_view seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing_slash || result.empty())
    result += '/';
  return result;
}

} // namespace

Result<Url> Url::parse(std::string_view text) {
  auto bad = [&text](std::string_view why) {
    return err("invalid URL \"" + std::string(text) + "\": " + std::string(why));
  };
  if (!valid_rest(text))
    return bad("contains a space or control character");
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos)
    return bad("not an absolute URL");
  std::string_view scheme = text.substr(0, colon);
  if (!valid_scheme(scheme))
    return bad("invalid scheme");
  std::string_view rest = text.substr(colon + 3);

  Url url;
  url.scheme_ = lower(scheme);

  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t qmark = rest.find('?');
  if (qmark != std::string_view::npos) {
    url.query_ = std::string(rest.substr(qmark + 1));
    rest = rest.substr(0, qmark);
  }
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path_ = slash == std::string_view::npos ? "/" : remove_dot_segments(rest.substr(slash));

  if (authority.find('@') != std::string_view::npos)
    return bad("user info is not accepted");
  std::string_view host = authority;
  std::size_t port_colon = authority.rfind(':');
  // The last ':' marks a port unless it lies inside an IPv6 literal: in "[::1]:8080" the ']' comes
  // before it, in "[::1]" it does not.
  if (port_colon != std::string_view::npos &&
      (authority.front() != '[' || authority.find(']') < port_colon)) {
    host = authority.substr(0, port_colon);
    std::string_view port = authority.substr(port_colon + 1);
    // A bare trailing ':' as in "h:" leaves the port unset.
    if (!port.empty()) {
      std::uint32_t value = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc() || end != port.data() + port.size() || value > 65535 ||
          !std::isdigit(static_cast<unsigned char>(port.front()))) {
        return bad("invalid port");
      }
      // The scheme's default port is not kept, so equal addresses compare equal.
      if (value != default_port(url.scheme_))
        url.port_ = static_cast<std::uint16_t>(value);
    }
  }
  if (!valid_host(host))
    return bad("invalid host");
  url.host_ = lower(host);
  return url;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_;
  if (port_)
    out += ':' + std::to_string(*port_);
  return out;
}

bool Url::same_origin(const Url &other) const {
  return scheme_ == other.scheme_ && host_ == other.host_ &&
         port_or_default() == other.port_or_default();
}

Result<Url> Url::join(std::string_view reference) const {
  // A reference holding "://" is parsed whole only when the text before its first ':' is a valid
  // scheme; otherwise it is resolved below as a relative reference.
  if (reference.find("://") != std::string_view::npos) {
    std::size_t colon = reference.find(':');
    if (valid_scheme(reference.substr(0, colon)))
      return parse(reference);
  }
  if (!valid_rest(reference)) {
    return err("invalid URL reference \"" + std::string(reference) +
               "\": contains a space or control character");
  }
  if (reference.starts_with("//"))
    return parse(scheme_ + ":" + std::string(reference));

  Url out = *this;
  std::string_view ref = reference;
  std::optional<std::string> fragment;
  std::size_t hash = ref.find('#');
  if (hash != std::string_view::npos) {
    fragment = std::string(ref.substr(hash + 1));
    ref = ref.substr(0, hash);
  }
  std::optional<std::string> query;
  std::size_t qmark = ref.find('?');
  if (qmark != std::string_view::npos) {
    query = std::string(ref.substr(qmark + 1));
    ref = ref.substr(0, qmark);
  }
  // The fragment is always replaced, and cleared when the reference has none; an empty reference
  // path keeps this path, and keeps this query unless a new one is given.
  out.fragment_ = fragment;
  if (ref.empty()) {
    if (query)
      out.query_ = query;
    return out;
  }
  out.query_ = query;
  if (ref.front() == '/') {
    out.path_ = remove_dot_segments(ref);
  } else {
    // A relative path replaces the base's last segment: with base path "/a/b.html", "../x" merges
    // to "/a/../x" and normalises to "/x".
    std::string merged = path_.substr(0, path_.rfind('/') + 1);
    merged += ref;
    out.path_ = remove_dot_segments(merged);
  }
  return out;
}

std::string Url::text() const {
  std::string out = origin();
  out += path_;
  if (query_)
    out += '?' + *query_;
  if (fragment_)
    out += '#' + *fragment_;
  return out;
}

} // namespace vt::config
