// The small value parsers the context is made of: URLs, semantic versions, glob patterns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/glob.hpp"
#include "config/url.hpp"

namespace vt::config {
namespace {

// Parsing lowercases the scheme and host and resolves dot segments. For example, /a/./b/../c
// becomes /a/b/../c and then /a/c. The query and fragment are kept.
TEST(Url, ParsesAndNormalises) {
  auto u = Url::parse("HTTP://LocalHost:8080/a/./b/../c?x=1#top");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->scheme(), "http");
  EXPECT_EQ(u->host(), "localhost");
  EXPECT_EQ(u->port(), 8080);
  EXPECT_EQ(u->path(), "/a/c");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "top");
  EXPECT_EQ(u->text(), "http://localhost:8080/a/c?x=1#top");

  // A bare host gets the path "/", and text() leaves out the scheme's default port 443, which
  // port_or_default() still reports.
  auto bare = Url::parse("https://example.org:443");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->text(), "https://example.org/");
  EXPECT_EQ(bare->port_or_default(), 443);

  // Refused inputs include relative references, a missing colon after the scheme, a scheme
  // starting with a digit, an empty host, a space in the host, a port above 65535, a signed port,
  // user info, and a port that is not all digits.
  for (const char *bad :
       {"", "index.html", "http//x/", "1http://x/", "http://", "http://:80/", "http://a b/",
        "http://host:99999/", "http://host:+1/", "http://user@host/", "http://host:8x/"}) {
    EXPECT_FALSE(Url::parse(bad).ok()) << bad;
  }
}

// Checks same_origin and join against a base URL.
TEST(Url, OriginsAndJoin) {
  Url base = Url::parse("http://127.0.0.1:1421/").value();
  // Same origin compares scheme, host and effective port. The second line shows that an explicit
  // default port (80 for http) equals no port.
  EXPECT_TRUE(base.same_origin(Url::parse("http://127.0.0.1:1421").value()));
  EXPECT_FALSE(base.same_origin(Url::parse("http://127.0.0.1:1422/").value()));
  EXPECT_FALSE(base.same_origin(Url::parse("https://127.0.0.1:1421/").value()));
  EXPECT_FALSE(base.same_origin(Url::parse("http://localhost:1421/").value()));
  EXPECT_TRUE(Url::parse("http://a/").value().same_origin(Url::parse("http://a:80/x").value()));

  Url dir = Url::parse("http://h/app/page.html?q#f").value();
  // The join cases show that a reference with too many ".." segments stops at the root, that a
  // fragment-only reference keeps the base path and query, and that a scheme-relative reference
  // takes the base's scheme.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "http://h/app/index.html"},  {"/root.html", "http://h/root.html"},
      {"../up.html?x=1", "http://h/up.html?x=1"}, {"../../../top", "http://h/top"},
      {"#frag", "http://h/app/page.html?q#frag"}, {"https://other/x", "https://other/x"},
      {"//other:81/y", "http://other:81/y"},
  };
  for (const auto &[ref, expected] : cases) {
    auto joined = dir.join(ref);
    ASSERT_TRUE(joined.ok()) << ref;
    EXPECT_EQ(joined->text(), expected) << ref;
  }
  EXPECT_FALSE(dir.join("a b").ok());
}

// Checks strict semantic version parsing and precedence ordering.
TEST(SemanticVersion, ParsesStrictlyAndOrdersByPrecedence) {
  auto v = SemanticVersion::parse("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->text(), "1.2.3-rc.1+build.5");

  // Refused inputs include numeric parts with leading zeros (also in the pre-release part, as
  // "01"), an empty pre-release or build part, empty identifiers, surrounding text, and a major
  // number too large to parse.
  for (const char *bad : {"", "0.1", "0.1.1.0", "01.1.1", "0.1.x", "0.1.1-", "0.1.1+", "0.1.1-01",
                          "0.1.1-a..b", "-1.0.0", "0.1.1 ", "v0.1.1", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).ok()) << bad;
  }

  // Ascending precedence.
  const std::vector<std::string> order = {
      "0.1.0",        "0.1.1-alpha",   "0.1.1-alpha.1", "0.1.1-alpha.beta",
      "0.1.1-beta.2", "0.1.1-beta.11", "0.1.1-rc.1",    "0.1.1",
      "0.1.2",        "0.10.0",        "1.0.0"};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    EXPECT_LT(SemanticVersion::parse(order[i]).value(),
              SemanticVersion::parse(order[i + 1]).value())
        << order[i] << " < " << order[i + 1];
  }
  // Build metadata is ignored when comparing versions.
  EXPECT_EQ(SemanticVersion::parse("0.1.1+a").value(), SemanticVersion::parse("0.1.1").value());
}

// A pattern must match the whole subject.
TEST(GlobPattern, MatchesWholeTexts) {
  struct Case {
    const char *pattern;
    const char *subject;
    bool match;
  };
  // '*' matches any run of characters, including an empty one and '/'. '?' matches exactly one
  // character, matching is case-sensitive, and a backslash makes the next character literal. In
  // "*ab" against "aab", the star must give back characters for the match to succeed.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"https://*", "https://a/b/c", true},
      {"https://*", "https://", true},
      {"https://*", "http://a", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*ab", "aab", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
  };
  for (const Case &c : cases) {
    auto g = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern;
    EXPECT_EQ(g->matches(c.subject), c.match) << c.pattern << " vs " << c.subject;
    EXPECT_EQ(g->text(), c.pattern);
  }
  // A trailing backslash with nothing after it to escape is refused when the pattern is compiled.
  EXPECT_FALSE(GlobPattern::compile("a\\").ok());
}

} // namespace
} // namespace vt::config
