/*
 * Carries either a value or an error, so failure travels as a return value instead of an
 * exception. err() wraps an error in Err, which lets a plain return statement choose the error
 * constructor over the value one. Accessors go through std::get, so reading value() on an error
 * throws std::bad_variant_access; callers test ok() first. Result<void, E> keeps only an optional
 * error, and Status is its string form.
 */
#pragma once
// Errors are values: every fallible operation returns Result<T, E>.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vt {

template <class E>
struct Err {
  E error;
};

// The argument is decayed, so err("text") gives Err<const char*>, which the converting constructor
// below turns into a std::string error.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT(google-explicit-constructor)
  // Excluding E2 == E keeps this from competing with the exact Err<E> constructor.
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&> && !std::is_same_v<E, E2>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Lets std::move(r).value() move the value out instead of copying it.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // Index 0 is the value and index 1 the error; in_place_index keeps construction unambiguous even
  // when T and E are the same type.
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Err<E> e) : e_(std::move(e.error)) {}  // NOLINT(google-explicit-constructor)
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&> && !std::is_same_v<E, E2>>>
  Result(Err<E2> e) : e_(E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  // Empty means success, so a default-constructed Result<void> is ok.
  std::optional<E> e_;
};

using Status = Result<void, std::string>;

}  // namespace vt
