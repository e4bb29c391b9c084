/*
 * Turns each HttpError variant into its display text by visiting the variant with one lambda per
 * alternative.
 */
#include "http/error.hpp"

namespace vt::http {

namespace {
// Merges the lambdas' call operators into one overload set, so std::visit calls the one that
// matches the held alternative.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;
} // namespace

std::string HttpError::display() const {
  return std::visit(
      Overload{
          [](const Transport &t) { return "http transport: " + t.text; },
          [](const Http &h) { return "http " + std::to_string(h.status) + ": " + h.text; },
          [](const Decode &d) { return "decode: " + d.text; },
          [](const LoginEnrollmentRequired &) {
            return std::string("login enrollment required (QR pairing removed)");
          },
          [](const Unauthorized &) { return std::string("unauthorized"); },
      },
      v_);
}

} // namespace vt::http
