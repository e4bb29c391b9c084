/*
 * Turns each OAuthError alternative into a one-line message, using one lambda per alternative
 * combined into a single visitor.
 */
#include "oauth/oauth_error.hpp"

namespace vt::oauth {

namespace {

// Inheriting every lambda's call operator lets std::visit choose the overload by the held type;
// the guide below deduces F from the lambdas.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::string OAuthError::display() const {
  return std::visit(
      Overloaded{
          [](const InvalidBrokerUrl &) { return std::string("invalid broker URL"); },
          [](const MissingCode &) { return std::string("missing authorization code"); },
          [](const StateMismatch &) { return std::string("oauth state mismatch"); },
          [](const Provider &p) { return "oauth error: " + p.text; },
          [](const TokenExchange &t) { return "token exchange failed: " + t.text; },
          [](const EmptyAccessToken &) { return std::string("empty access token"); },
      },
      v_);
}

} // namespace vt::oauth
