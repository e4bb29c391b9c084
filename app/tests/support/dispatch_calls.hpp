#pragma once
// Calls of the command dispatcher for tests: a headless application, a call with JSON or
// raw-byte arguments, and its recorded answer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "shell/headless/headless_shell.hpp"
#include "json/reader.hpp"

namespace vt::testing {

struct DispatchedCall {
  bool handled = false;
  std::shared_ptr<shell::headless::AnswerSlot> slot;

  std::optional<shell::Answer> answer() const { return slot->answer(); }
  // The resolved JSON text, or "<rejected: ...>" so a mismatch shows what came back.
  std::string resolved() const {
    auto a = slot->answer();
    if (!a)
      return "<no answer>";
    if (a->kind == shell::Answer::Kind::Rejected)
      return "<rejected>";
    return a->json_text;
  }
  // The rejection text (the application rejects with JSON strings).
  std::string rejected() const {
    auto a = slot->answer();
    if (!a)
      return "<no answer>";
    if (a->kind != shell::Answer::Kind::Rejected)
      return "<resolved " + a->json_text + ">";
    if (!a->error.is_string())
      return "<rejected with a non-string>";
    return a->error.as_string();
  }
};

inline shell::Invoke make_call(const std::shared_ptr<shell::App>& app, std::string command,
                               shell::InvokeArgs args, shell::headless::AnswerSlot& slot) {
  return shell::Invoke{std::move(command), std::move(args), "main", app, slot.responder()};
}

inline shell::InvokeArgs json_args(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? std::move(v).value() : json::Value();
}

// invoke_handler with the given arguments.
inline DispatchedCall dispatch_args(const std::shared_ptr<shell::App>& app, std::string command,
                                    shell::InvokeArgs args) {
  DispatchedCall out;
  out.slot = std::make_shared<shell::headless::AnswerSlot>();
  auto call = make_call(app, std::move(command), std::move(args), *out.slot);
  out.handled = app::invoke_handler(call);
  return out;
}

inline DispatchedCall dispatch(const std::shared_ptr<shell::App>& app, std::string command,
                               std::string_view json_text) {
  return dispatch_args(app, std::move(command), json_args(json_text));
}

inline DispatchedCall dispatch(const std::shared_ptr<shell::App>& app, std::string command,
                               shell::RawBytes bytes) {
  return dispatch_args(app, std::move(command), std::move(bytes));
}

} // namespace vt::testing
