#pragma once
// Semantic versions (semver.org 2.0.0): parsed, written back and ordered by precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release; // empty: none
  std::string build;       // empty: none; ignored in comparisons

  // "MAJOR.MINOR.PATCH[-pre.release][+build.meta]", with no leading zeros in numbers.
  static Result<SemanticVersion> parse(std::string_view text);
  std::string text() const;

  // Precedence order; build metadata does not take part.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == 0;
  }
};

} // namespace vt::config
