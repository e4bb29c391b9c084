/*
 * Starts the desktop application. It makes the shell builder, registers the opener, notifications,
 * both managed states, the set-up hook and the command handler, then builds the application
 * context on a thread with a larger stack and hands it to the builder's run. Every start-up
 * failure goes through fatal, which prints one line and exits with code 101. StartupParts supplies
 * the three replaceable steps.
 */
#include "dispatch/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "approval_toast/toast_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/setup.hpp"
#include "shell/backend.hpp"
#include "signin/app_state.hpp"

namespace vt::app {

namespace {

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(kStartupFailureExitCode);
}

// For code 11 this gives the system's message for 11 followed by " (os error 11)".
std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

constexpr const char* kContextThreadName = "vt-app-context";

// The starter and the thread share this through a void pointer. context is filled only on success,
// so an empty one after the join means the build failed.
struct ContextJob {
  const std::function<Result<config::AppContext>(config::FrontendAssets)>* build = nullptr;
  std::optional<config::AppContext> context;
};

void report_thread_failure(const std::string& what) {
  std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, what.c_str());
}

// Every exception is caught here, so none leaves the thread function; each failure path prints a
// report and leaves context empty.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    auto built = (*job->build)(config::FrontendAssets{});
    if (built) {
      job->context.emplace(std::move(built).value());
    } else {
      report_thread_failure(built.error());
    }
  } catch (const std::exception& e) {
    report_thread_failure(e.what());
  } catch (...) {
    report_thread_failure("unknown error");
  }
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it at once.
config::AppContext context_on_thread(const StartupParts& parts) {
  // job lives on this stack, which is sound only because pthread_join below waits for the thread
  // before returning.
  ContextJob job;
  job.build = &parts.build_context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // When the stack size cannot be set, rc is already nonzero, so no thread starts and the same
  // fatal line reports that code.
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0)
    rc = parts.start_thread(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  // The thread's own report has already been printed; this line only ends start-up.
  if (!job.context)
    fatal("the generated application context failed during creation");
  return std::move(*job.context);
}

} // namespace

StartupParts StartupParts::platform() {
  StartupParts parts;
  parts.make_builder = shell::make_platform_builder;
  parts.start_thread = pthread_create;
  parts.build_context = config::app_context;
  return parts;
}

int run() { return run(StartupParts::platform()); }

int run(StartupParts parts) {
  auto made = parts.make_builder();
  if (!made)
    fatal("error while running Vantrel Desktop: " + made.error());
  shell::Builder& builder = *made.value();
  builder.add_opener();
  builder.add_notification();
  builder.manage<AppState>();
  builder.manage<toast::ApprovalToastState>();
  builder.setup(setup_app);
  builder.invoke_handler(invoke_handler);

  // The context is built after every builder step and before run, which consumes it.
  config::AppContext context = context_on_thread(parts);

  auto ran = builder.run(std::move(context));
  if (!ran)
    fatal("error while running Vantrel Desktop: " + ran.error());
  return ran.value();
}

} // namespace vt::app
