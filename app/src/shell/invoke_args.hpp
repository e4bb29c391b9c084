#pragma once
// Reading one argument of a call by key, with the texts the front end sees when it cannot be
// read. The command dispatcher and the framework's own commands both read this way.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/ipc.hpp"
#include "util/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace vt::shell {

template <class T> struct Key { std::string_view name; };
template <class T> constexpr Key<T> key(std::string_view name) { return Key<T>{name}; }

namespace args {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// The member under `key`, or nullptr when the key is missing (also when the arguments are
// not an object). Raw bytes are reported through `raw`.
const json::Value* find_member(const InvokeArgs& args, std::string_view key, bool& raw);

template <class T> Result<T> read_value(const json::Value& v) {
  if constexpr (requires(const json::Value& x) { T::deserialize(x); }) {
    return T::deserialize(v);
  } else {
    return json::from_value<T>(v);
  }
}

// Missing or null is none for an optional T; any other T is required.
template <class T> Result<T> read(const Key<T>& k, Invoke& call) {
  bool raw = false;
  const json::Value* v = find_member(call.args, k.name, raw);
  if (raw)
    return err(argument_error(k.name, call.command, bytes_payload_reason(call.command, k.name)));
  if (v == nullptr) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return err(argument_error(k.name, call.command, missing_key_reason(call.command, k.name)));
    }
  }
  auto r = read_value<T>(*v);
  if (!r)
    return err(argument_error(k.name, call.command, r.error()));
  return std::move(r).value();
}

} // namespace args

} // namespace vt::shell
