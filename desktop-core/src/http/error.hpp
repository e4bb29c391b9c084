#pragma once
// The service client's error: five variants, each with one display text.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

namespace vt::http {

class HttpError {
public:
  // The request could not be made or its answer could not be read.
  struct Transport {
    std::string text;
  };
  // A non-success status other than 401 and the enrolment case of 410.
  struct Http {
    std::uint16_t status = 0;
    std::string text; // the whole body, decoded lossily as UTF-8
  };
  // The success body is not the expected record, or the request body cannot be written.
  struct Decode {
    std::string text;
  };
  struct LoginEnrollmentRequired {};
  struct Unauthorized {};

  using Variant = std::variant<Transport, Http, Decode, LoginEnrollmentRequired, Unauthorized>;

  HttpError(Transport v) : v_(std::move(v)) {}    // NOLINT(google-explicit-constructor)
  HttpError(Http v) : v_(std::move(v)) {}         // NOLINT(google-explicit-constructor)
  HttpError(Decode v) : v_(std::move(v)) {}       // NOLINT(google-explicit-constructor)
  HttpError(LoginEnrollmentRequired v) : v_(v) {} // NOLINT(google-explicit-constructor)
  HttpError(Unauthorized v) : v_(v) {}            // NOLINT(google-explicit-constructor)

  const Variant &variant() const { return v_; }
  template <class T> bool is() const { return std::holds_alternative<T>(v_); }
  template <class T> const T *get() const { return std::get_if<T>(&v_); }

  // "http transport: {}", "http {}: {}", "decode: {}",
  // "login enrollment required (QR pairing removed)" or "unauthorized".
  std::string display() const;

private:
  Variant v_;
};

inline std::ostream &operator<<(std::ostream &os, const HttpError &e) { return os << e.display(); }

} // namespace vt::http
