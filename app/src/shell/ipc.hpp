#pragma once
// One front-end call on its way through the shell: what the page sent, who sent it, and the
// responder that answers it. The page calls `POST ipc://localhost/<command>`; the backend
// takes the window label and the Origin from the engine (never from what the page claims)
// and hands the call to CommandRouter::invoke, which runs the access check and then the
// application's command handler or a framework command.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace vt::config {
struct AccessAuthority;
struct AccessDecision;
enum class AccessOutcome;
} // namespace vt::config

namespace vt::shell {

class App;

using RawBytes = std::vector<std::uint8_t>;

// The body of a call as it arrived: JSON text (the usual case) or raw bytes.
struct InvokeBody {
  bool raw = false;
  std::string json_text; // when !raw
  RawBytes bytes;        // when raw

  static InvokeBody json(std::string text) { return InvokeBody{false, std::move(text), {}}; }
  static InvokeBody binary(RawBytes data) { return InvokeBody{true, {}, std::move(data)}; }
};

// The arguments handed to a command: the parsed JSON value, or the raw bytes.
using InvokeArgs = std::variant<json::Value, RawBytes>;

// How a call was answered.
struct Answer {
  enum class Kind { Resolved, Rejected };
  Kind kind = Kind::Resolved;
  std::string json_text; // Resolved: the result's JSON text ("null" when there is none)
  json::Value error;     // Rejected: the error value (the application rejects with strings)
};

// Answers one call exactly once. May be used from any thread; the sink decides where the
// answer is delivered (the GTK backend marshals it to the event-loop thread). Answers after
// the first are dropped. Move-only.
class Responder {
public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
  }
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(std::string json_text) {
    deliver(Answer{Answer::Kind::Resolved, std::move(json_text), {}});
  }
  void reject(json::Value error) { deliver(Answer{Answer::Kind::Rejected, {}, std::move(error)}); }

  bool answered() const { return state_ != nullptr && state_->answered.load(); }

private:
  struct State {
    std::atomic<bool> answered{false};
    Sink sink;
  };

  void deliver(Answer answer) {
    if (state_ == nullptr || state_->answered.exchange(true))
      return;
    if (state_->sink)
      state_->sink(std::move(answer));
  }

  std::shared_ptr<State> state_;
};

// One call as the command handler receives it.
struct Invoke {
  std::string command;
  InvokeArgs args;
  std::string window_label; // the calling window
  std::shared_ptr<App> app; // the application of the calling window
  Responder responder;
};

// The application's command handler. Returns false for a command it does not know, leaving
// the call untouched (the router then rejects it with "Command {} not found"); returns true
// once it owns the call, which it answers now or later, on any thread.
using InvokeHandler = std::function<bool(Invoke& call)>;

// The framework's own commands, the "plugin:<group>|<command>" keys, supplied by the
// backend. Called only for calls the access check admitted, on the thread that delivered the
// call. Same contract as InvokeHandler: false leaves the call untouched.
class FrameworkCommands {
public:
  virtual ~FrameworkCommands() = default;
  virtual bool invoke(Invoke& call) = 0;
};

// The one entry point of calls, shared by the backends.
class CommandRouter {
public:
  // `authority` must outlive the router (the application context owns it); a page whose
  // origin equals `local_origin` (the front-end address's origin) is local.
  CommandRouter(const config::AccessAuthority& authority, std::string local_origin,
                InvokeHandler app_commands, std::shared_ptr<FrameworkCommands> framework);

  // Checks access, parses a JSON body and passes the call on. Every call is answered through
  // `responder`, at once or (for a command moved to a task) later.
  //   - "plugin:..." keys need a grant, else "Command {} not allowed by ACL"; an admitted key
  //     the framework does not know is "Command {} not found".
  //   - any other name from a local page goes to the application's handler when the
  //     authority's app_command_check is off; otherwise it needs a grant like a "plugin:" key.
  //     A name the handler does not know is "Command {} not found".
  //   - a body that is not valid JSON is rejected with the reader's error text.
  void invoke(std::shared_ptr<App> app, std::string command, InvokeBody body,
              std::string window_label, std::string origin, Responder responder) const;

  // The two halves of `invoke`, for a backend that decides before it reads the body: the
  // access decision (nothing else is looked at), then the call `admit` let through.
  config::AccessDecision admit(std::string_view command, std::string_view window_label,
                               std::string_view origin) const;
  void dispatch(config::AccessOutcome outcome, std::shared_ptr<App> app, std::string command,
                InvokeBody body, std::string window_label, Responder responder) const;

  bool is_local(std::string_view origin) const { return origin == local_origin_; }

private:
  const config::AccessAuthority* authority_;
  std::string local_origin_;
  InvokeHandler app_commands_;
  std::shared_ptr<FrameworkCommands> framework_;
};

} // namespace vt::shell
