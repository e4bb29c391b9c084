#pragma once
// The command dispatcher: matches a call's command name against the command table, reads
// the arguments of the row in order (the first one that cannot be read rejects the call and
// the body does not run), runs the body and answers with its result's JSON text ("null"
// when it has none) or its error text as a JSON string.
//
// A row is made with `command(name, body, kinds...)`; the kinds say how each argument of the
// body is obtained, in the body's parameter order:
//   key<std::string>("k")                 text: a JSON string, required
//   key<std::optional<std::string>>("k")  optional text: missing or null is none
//   key<bool>, key<std::optional<bool>>   boolean
//   key<std::uint32_t>, key<std::optional<std::uint32_t>>   unsigned 32-bit
//   key<json::Array>("k")                 list of JSON values
//   key<R>("k")                           any JSON record R (json/record.hpp), or a type
//                                         with `static Result<R> deserialize(const
//                                         json::Value&)`; required
//   application()                         the calling window's application (shell::App&)
//   state<S>()                            the managed state S (S&)
// A body returns Result<T>, Status or void (null), or T. T is written by its JSON writer
// (json::to_text), or by its own `void serialize(std::string& out) const` or
// `std::string serialize() const` when it has one
// (also inside std::optional: none is null).

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/invoke_args.hpp"
#include "shell/ipc.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace vt::app {

// The handler registered with the shell. False for a name without a row (the call is left
// untouched); true for every other call, answered now or by its task.
bool invoke_handler(shell::Invoke& call);

struct Command;

// Runs one row for a call whose name it matches: at once, or moved whole into a task on the
// pool for blocking work (a row in a task of its own; `row` must outlive the task).
void run_command(const Command& row, shell::Invoke& call);

// One row of the command table.
struct Command {
  std::string_view name;
  bool in_task = false; // moved whole, responder included, to the pool for blocking work
  std::function<void(shell::Invoke&)> run;

  // The call is moved into a task of its own; arguments are read there.
  Command in_task_of_its_own() && {
    in_task = true;
    return std::move(*this);
  }
};

// ---- argument kinds --------------------------------------------------------------------

using shell::Key;
using shell::key;

struct Application {};
constexpr Application application() { return {}; }

template <class S> struct State {};
template <class S> constexpr State<S> state() { return {}; }

namespace dispatch {

using shell::args::is_optional;
using shell::args::read;
template <class T> struct is_result : std::false_type {};
template <class T> struct is_result<Result<T, std::string>> : std::true_type {};

inline Result<std::reference_wrapper<shell::App>> read(const Application&, shell::Invoke& call) {
  return std::ref(*call.app);
}

template <class S> Result<std::reference_wrapper<S>> read(const State<S>&, shell::Invoke& call) {
  return std::ref(call.app->template state<S>());
}

void resolve_null(shell::Invoke& call);
void reject_text(shell::Invoke& call, std::string text);
void resolve_json(shell::Invoke& call, std::string json_text);

template <class T> void answer_value(shell::Invoke& call, const T& value) {
  if constexpr (requires(const T& x, std::string& out) { x.serialize(out); }) {
    std::string out;
    value.serialize(out);
    resolve_json(call, std::move(out));
  } else if constexpr (requires(const T& x) {
                         { x.serialize() } -> std::convertible_to<std::string>;
                       }) {
    resolve_json(call, value.serialize());
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      answer_value(call, *value);
    } else {
      resolve_null(call);
    }
  } else {
    resolve_json(call, json::to_text(value));
  }
}

template <class R> void answer(shell::Invoke& call, R&& result) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Status>) {
    if (result) {
      resolve_null(call);
    } else {
      reject_text(call, std::move(result).error());
    }
  } else if constexpr (is_result<D>::value) {
    if (result) {
      answer_value(call, result.value());
    } else {
      reject_text(call, std::move(result).error());
    }
  } else {
    answer_value(call, result);
  }
}

template <std::size_t I, class Body, class Kinds, class... Read>
void read_then_run(shell::Invoke& call, const Body& body, const Kinds& kinds,
                   Read&&... read_so_far) {
  if constexpr (I == std::tuple_size_v<Kinds>) {
    using Out = std::invoke_result_t<const Body&, Read&&...>;
    if constexpr (std::is_void_v<Out>) {
      std::invoke(body, std::forward<Read>(read_so_far)...);
      resolve_null(call);
    } else {
      answer(call, std::invoke(body, std::forward<Read>(read_so_far)...));
    }
  } else {
    auto next = read(std::get<I>(kinds), call);
    if (!next) {
      reject_text(call, std::move(next).error());
      return;
    }
    read_then_run<I + 1>(call, body, kinds, std::forward<Read>(read_so_far)...,
                         std::move(next).value());
  }
}

} // namespace dispatch

// A row: `command("name", body, kinds...)`.
template <class Body, class... Kinds>
Command command(std::string_view name, Body body, Kinds... kinds) {
  return Command{name, false,
                 [body = std::move(body), kinds = std::make_tuple(kinds...)](shell::Invoke& call) {
                   dispatch::read_then_run<0>(call, body, kinds);
                 }};
}

} // namespace vt::app
