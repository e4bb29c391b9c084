#pragma once
// The shell builder a backend provides: components, managed state, the set-up hook and the
// command handler are registered in order, then `run` builds the application from the
// context and runs its event loop on the calling thread.

#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

#include "shell/ipc.hpp"
#include "shell/managed_state.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::config {
struct AppContext;
}

namespace vt::shell {

// Runs once on the event-loop thread, after the context's windows exist. An error ends the
// application like a failure to run it.
using SetupHook = std::function<Status(App&)>;

class Builder {
public:
  virtual ~Builder() = default;

  // The URL-opener component with its default settings: a click on a link with target
  // "_blank", or with Ctrl or Shift held, to an http:, https:, mailto: or tel: address opens
  // it with the system's default handler instead of in the web view.
  virtual Builder& add_opener() = 0;
  // The notification component with its default settings (for the front end's own use).
  virtual Builder& add_notification() = 0;

  // Registers a managed state value built in place from `args`. A second registration of
  // the same type is fatal.
  template <class T, class... Args> Builder& manage(Args&&... args) {
    managed_states().template emplace<T>(std::forward<Args>(args)...);
    on_manage(std::type_index(typeid(T)));
    return *this;
  }

  virtual Builder& setup(SetupHook hook) = 0;
  virtual Builder& invoke_handler(InvokeHandler handler) = 0;

  // Builds the application from `context` and runs the event loop until the application
  // exits: creates the context's windows, calls the set-up hook once, and routes every call
  // through the access check of the context to the command handler or the framework's
  // commands. Answers the exit code, or the error that kept the application from being
  // built or from running.
  virtual Result<int> run(config::AppContext&& context) = 0;

protected:
  // The states the application will hand out (App::managed_states()).
  virtual ManagedStates& managed_states() = 0;
  // Told of each registration, in order (the headless backend records them).
  virtual void on_manage(std::type_index /*type*/) {}
};

// Makes a builder of a backend; the start-up code takes one of these.
using BuilderFactory = std::function<Result<std::unique_ptr<Builder>>()>;

} // namespace vt::shell
