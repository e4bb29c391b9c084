#pragma once
// The JSON value tree: arrays keep their order, objects keep their members sorted
// by the UTF-8 bytes of their keys, numbers keep their kind.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vt::json {

class Value;
using Array = std::vector<Value>;
// std::string compares through char_traits<char>, i.e. as unsigned bytes.
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

class Value {
public:
  Value() = default;
  Value(std::nullptr_t) {}                                 // NOLINT(google-explicit-constructor)
  Value(bool b) : v_(b) {}                                 // NOLINT
  Value(std::uint64_t u) : v_(u) {}                        // NOLINT
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {} // NOLINT
  // Non-negative integers are always held as unsigned, negative ones as signed.
  Value(std::int64_t i) { // NOLINT
    if (i >= 0)
      v_ = static_cast<std::uint64_t>(i);
    else
      v_ = i;
  }
  Value(int i) : Value(static_cast<std::int64_t>(i)) {} // NOLINT
  Value(double d) : v_(d) {}                            // NOLINT
  Value(std::string s) : v_(std::move(s)) {}            // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}     // NOLINT
  Value(const char *s) : v_(std::string(s)) {}          // NOLINT
  Value(Array a) : v_(std::move(a)) {}                  // NOLINT
  Value(Object o) : v_(std::move(o)) {}                 // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Double;
  }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors: call only when the kind matches.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string &as_string() const { return std::get<std::string>(v_); }
  std::string &as_string() { return std::get<std::string>(v_); }
  const Array &as_array() const { return std::get<Array>(v_); }
  Array &as_array() { return std::get<Array>(v_); }
  const Object &as_object() const { return std::get<Object>(v_); }
  Object &as_object() { return std::get<Object>(v_); }

  // Member lookup on an object; nullptr when absent or when this is not an object.
  const Value *find(std::string_view key) const {
    if (!is_object())
      return nullptr;
    auto it = as_object().find(key);
    return it == as_object().end() ? nullptr : &it->second;
  }

  // Kind-sensitive equality: the unsigned 1 and the double 1.0 differ.
  friend bool operator==(const Value &a, const Value &b) { return a.v_ == b.v_; }

private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_{nullptr};
};

} // namespace vt::json
