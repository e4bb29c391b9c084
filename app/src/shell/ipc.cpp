/*
 * Routes front-end calls: admit asks the access authority for a decision, passing whether the
 * origin equals the local origin, and dispatch turns the body into arguments and hands the call to
 * the framework commands or the application's handler. Every path either answers the responder or
 * leaves it with a handler that claimed the call.
 */
#include "shell/ipc.hpp"

#include <optional>
#include <utility>

#include "config/access.hpp"
#include "json/reader.hpp"

namespace vt::shell {

namespace {

std::string not_found_text(std::string_view command) {
  std::string out = "Command ";
  out += command;
  out += " not found";
  return out;
}

} // namespace

CommandRouter::CommandRouter(const config::AccessAuthority& authority, std::string local_origin,
                             InvokeHandler app_commands,
                             std::shared_ptr<FrameworkCommands> framework)
    : authority_(&authority), local_origin_(std::move(local_origin)),
      app_commands_(std::move(app_commands)), framework_(std::move(framework)) {}

void CommandRouter::invoke(std::shared_ptr<App> app, std::string command, InvokeBody body,
                           std::string window_label, std::string origin,
                           Responder responder) const {
  auto decision = admit(command, window_label, origin);
  // A refused decision carries its own refusal text, which is sent unchanged.
  if (decision.outcome == config::AccessOutcome::Refused) {
    responder.reject(json::Value(std::move(decision.refusal)));
    return;
  }
  dispatch(decision.outcome, std::move(app), std::move(command), std::move(body),
           std::move(window_label), std::move(responder));
}

config::AccessDecision CommandRouter::admit(std::string_view command, std::string_view window_label,
                                            std::string_view origin) const {
  return config::check(*authority_, command, window_label, is_local(origin));
}

void CommandRouter::dispatch(config::AccessOutcome outcome, std::shared_ptr<App> app,
                             std::string command, InvokeBody body, std::string window_label,
                             Responder responder) const {
  // A backend may call dispatch directly with a Refused outcome; it has no refusal text then, so
  // the generic not-allowed text is used.
  if (outcome == config::AccessOutcome::Refused) {
    responder.reject(json::Value(config::not_allowed_text(command)));
    return;
  }

  std::optional<InvokeArgs> args;
  if (body.raw) {
    args.emplace(std::in_place_type<RawBytes>, std::move(body.bytes));
  } else {
    // A body that fails to parse is rejected before any handler sees it.
    auto parsed = json::parse(body.json_text);
    if (!parsed) {
      responder.reject(json::Value(std::move(parsed).error()));
      return;
    }
    args.emplace(std::in_place_type<json::Value>, std::move(parsed).value());
  }

  // The command is copied rather than moved because the not-found text below still needs it.
  Invoke call{command, std::move(*args), std::move(window_label), std::move(app),
              std::move(responder)};
  bool handled = false;
  if (outcome == config::AccessOutcome::Framework) {
    // A missing framework or an empty application handler counts as unhandled.
    handled = framework_ != nullptr && framework_->invoke(call);
  } else {
    handled = app_commands_ && app_commands_(call);
  }
  // The responder drops any answer after the first, so a handler that answered but returned false
  // keeps its own answer.
  if (!handled)
    call.responder.reject(json::Value(not_found_text(command)));
}

} // namespace vt::shell
