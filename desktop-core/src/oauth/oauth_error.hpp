#pragma once
// The sign-in client's error: six variants, each with one display text. Callers only ever
// show the text; nobody branches on the variant.

#include <ostream>
#include <string>
#include <utility>
#include <variant>

namespace vt::oauth {

class OAuthError {
public:
  struct InvalidBrokerUrl {};
  struct MissingCode {};
  struct StateMismatch {};
  struct Provider {
    std::string text;
  };
  struct TokenExchange {
    std::string text;
  };
  struct EmptyAccessToken {};

  using Variant = std::variant<InvalidBrokerUrl, MissingCode, StateMismatch, Provider,
                               TokenExchange, EmptyAccessToken>;

  OAuthError(InvalidBrokerUrl v) : v_(v) {}         // NOLINT(google-explicit-constructor)
  OAuthError(MissingCode v) : v_(v) {}              // NOLINT(google-explicit-constructor)
  OAuthError(StateMismatch v) : v_(v) {}            // NOLINT(google-explicit-constructor)
  OAuthError(Provider v) : v_(std::move(v)) {}      // NOLINT(google-explicit-constructor)
  OAuthError(TokenExchange v) : v_(std::move(v)) {} // NOLINT(google-explicit-constructor)
  OAuthError(EmptyAccessToken v) : v_(v) {}         // NOLINT(google-explicit-constructor)

  const Variant &variant() const { return v_; }
  template <class T> bool is() const { return std::holds_alternative<T>(v_); }

  // "invalid broker URL", "missing authorization code", "oauth state mismatch",
  // "oauth error: {}", "token exchange failed: {}" or "empty access token".
  std::string display() const;

private:
  Variant v_;
};

inline std::ostream &operator<<(std::ostream &os, const OAuthError &e) { return os << e.display(); }

} // namespace vt::oauth
