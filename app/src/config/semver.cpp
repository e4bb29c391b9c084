/*
 * Parses semantic version text into three unsigned 64-bit numbers plus pre-release and build
 * strings, writes it back with text(), and orders versions by precedence. parse cuts off build
 * metadata at the first '+', then the pre-release at the first '-', and requires exactly three
 * dot-separated numbers in what is left. Ordering compares major, minor and patch numerically,
 * then hands the pre-release strings to compare_pre, so the build string never affects order or
 * equality.
 */
#include "config/semver.hpp"

#include <cctype>
#include <charconv>
#include <vector>

namespace vt::config {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
      return false;
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // A count of npos takes the rest of the text, so every dot yields a part and empty parts stay:
    // "" gives one empty part and "1..2" gives "1", "", "2", which the callers' checks then
    // reject.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" is accepted but "01" is not; a digit run too large for 64 bits, such as
  // "18446744073709551616", makes from_chars fail and nothing is returned.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0'))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

// Pre-release precedence: identifier by identifier; numbers compare numerically and sort
// before alphanumerics; a shorter list that is a prefix sorts first.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // No pre-release sorts after any pre-release.
    if (a.empty() && b.empty())
      return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      // Parsing refuses leading zeros, so a longer run of digits is the larger number ("9" <
      // "10"), and runs of equal length order the same as text as they do as numbers.
      if (pa[i].size() != pb[i].size())
        return pa[i].size() <=> pb[i].size();
      if (auto c = pa[i].compare(pb[i]); c != 0)
        return c <=> 0;
    } else if (na != nb) {
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]); c != 0) {
      return c <=> 0;
    }
  }
  return pa.size() <=> pb.size();
}

} // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  auto bad = [&text](std::string_view why) {
    return err("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
  };
  SemanticVersion v;
  std::string_view core = text;
  // Build metadata is cut off first so that a '-' inside it, as in "1.0.0+build-7", is not taken
  // for a pre-release; the pre-release may itself hold '-', as "rc-1" in "1.0.0-rc-1+x".
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    for (std::string_view id : split_dots(v.build)) {
      if (!identifier_chars(id))
        return bad("invalid build metadata");
    }
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    // A trailing '-' leaves an empty pre-release, whose single empty identifier fails here; a
    // numeric identifier may not start with 0 ("01"), but an alphanumeric one may ("0a").
    for (std::string_view id : split_dots(v.pre_release)) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) {
        return bad("invalid pre-release");
      }
    }
  }
  auto parts = split_dots(core);
  if (parts.size() != 3)
    return bad("expected MAJOR.MINOR.PATCH");
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch)
    return bad("invalid version number");
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemanticVersion::text() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty())
    out += '-' + pre_release;
  if (!build.empty())
    out += '+' + build;
  return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0)
    return c;
  if (auto c = a.minor <=> b.minor; c != 0)
    return c;
  if (auto c = a.patch <=> b.patch; c != 0)
    return c;
  return compare_pre(a.pre_release, b.pre_release);
}

} // namespace vt::config
