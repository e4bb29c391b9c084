#include "config/glob.hpp"

#include <cstddef>

namespace vt::config {

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern g;
  g.text_ = std::string(pattern);
  auto literal = [&g]() -> std::string & {
    if (g.tokens_.empty() || g.tokens_.back().kind != Kind::Literal) {
      g.tokens_.push_back({Kind::Literal, {}});
    }
    return g.tokens_.back().literal;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size())
        return err(std::string("glob pattern ends in a lone \\"));
      literal().push_back(pattern[++i]);
    } else if (c == '*') {
      // Consecutive stars mean the same as one.
      if (g.tokens_.empty() || g.tokens_.back().kind != Kind::AnyRun) {
        g.tokens_.push_back({Kind::AnyRun, {}});
      }
    } else if (c == '?') {
      g.tokens_.push_back({Kind::AnyOne, {}});
    } else {
      literal().push_back(c);
    }
  }
  return g;
}

bool GlobPattern::matches(std::string_view subject) const {
  // Greedy matching with one back-track point (the last star): linear in practice and
  // never exponential.
  std::size_t t = 0, s = 0;
  std::size_t star_t = tokens_.size(), star_s = 0;
  while (true) {
    if (t < tokens_.size()) {
      const Token &tok = tokens_[t];
      if (tok.kind == Kind::AnyRun) {
        star_t = t++;
        star_s = s;
        continue;
      }
      if (tok.kind == Kind::AnyOne && s < subject.size()) {
        ++t;
        ++s;
        continue;
      }
      if (tok.kind == Kind::Literal && subject.substr(s, tok.literal.size()) == tok.literal) {
        ++t;
        s += tok.literal.size();
        continue;
      }
    } else if (s == subject.size()) {
      return true;
    }
    // Mismatch: let the last star swallow one more character and retry after it.
    if (star_t == tokens_.size() || star_s >= subject.size())
      return false;
    t = star_t + 1;
    s = ++star_s;
  }
}

} // namespace vt::config
