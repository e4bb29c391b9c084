#pragma once
// Glob patterns over whole texts: "*" matches any run of characters (including "/"),
// "?" exactly one character, "\" takes the next character literally; everything else
// matches itself, byte for byte and case-sensitively.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vt::config {

class GlobPattern {
public:
  // Fails only on a pattern ending in a lone "\".
  static Result<GlobPattern> compile(std::string_view pattern);

  // The pattern as written.
  const std::string &text() const { return text_; }
  // True when the whole of `subject` matches.
  bool matches(std::string_view subject) const;

  friend bool operator==(const GlobPattern &a, const GlobPattern &b) { return a.text_ == b.text_; }

private:
  enum class Kind { Literal, AnyOne, AnyRun };
  struct Token {
    Kind kind;
    std::string literal;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

} // namespace vt::config
