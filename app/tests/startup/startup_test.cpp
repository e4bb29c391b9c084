// Start-up through the real `run`, with the headless shell in place of the desktop backend,
// and through the executable where it was built.

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "approval_toast/toast_state.hpp"
#include "dispatch/run.hpp"
#include "dispatch_calls.hpp"
#include "memory_store_fixture.hpp"
#include "session/session_commands.hpp"
#include "shell/headless/headless_shell.hpp"
#include "signin/app_state.hpp"
#include "tray/tray_setup.hpp"

namespace vt {
namespace {

using shell::headless::HeadlessApp;
using shell::headless::HeadlessBuilder;

// Start-up parts with a headless builder; `configure` sees the builder before run takes it.
app::StartupParts headless_parts(std::function<void(HeadlessBuilder&)> configure = {}) {
  // Only make_builder is replaced in the platform parts, so each test goes through the real run
  // with a headless builder. configure is copied into the lambda so that it still exists when run
  // calls it.
  auto parts = app::StartupParts::platform();
  parts.make_builder = [configure]() -> Result<std::unique_ptr<shell::Builder>> {
    auto b = std::make_unique<HeadlessBuilder>();
    if (configure)
      configure(*b);
    return std::unique_ptr<shell::Builder>(std::move(b));
  };
  return parts;
}

using StartupTest = testing::MemoryStoreTest;

// With an empty credential store: no output, the set-up hook has loaded the cache, and the
// managed states are registered once each and empty.
TEST_F(StartupTest, AssemblesTheShellInOrderAndStartsQuietlyWithEmptyState) {
  std::string load_session;
  std::vector<std::string> steps;
  std::vector<std::type_index> types;
  bool oauth_empty = false, port_empty = false, toast_empty = false, main_exists = false;
  bool toast_window = true;
  auto parts = headless_parts([&](HeadlessBuilder& b) {
    // The event loop is the builder's last step, so its steps and managed types are complete by
    // now. The builder is captured by address because run owns it.
    b.set_event_loop([&, builder = &b](HeadlessApp& a) {
      steps = builder->steps();
      types = builder->managed_types();
      auto& st = a.state<app::AppState>();
      {
        // Each guard sits in its own block, so it is released before the next lock is taken or the
        // command is dispatched.
        auto g = st.oauth_state.lock();
        oauth_empty = !g.poisoned() && !g->has_value();
      }
      {
        auto g = st.oauth_port.lock();
        port_empty = !g.poisoned() && !g->has_value();
      }
      {
        auto g = a.state<toast::ApprovalToastState>().payload.lock();
        toast_empty = !g.poisoned() && !g->has_value();
      }
      main_exists = a.window("main") != nullptr;
      // This goes through the real dispatcher. With an empty store, it must give the text of a
      // default SessionStatus.
      load_session = testing::dispatch(a.shared_from_this(), "load_session", "{}").resolved();
      toast_window = a.window("approval-toast") != nullptr;
    });
  });

  ::testing::internal::CaptureStderr();
  // Standard error is captured around run, so any message printed during start-up fails the
  // empty-output check.
  int code = app::run(std::move(parts));
  std::string err_out = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(err_out, "");
  // Builder calls in order: URL opener, notification, two managed states (AppState, then
  // ApprovalToastState, as the type check shows), the set-up hook, the command handler, then run.
  EXPECT_EQ(steps, (std::vector<std::string>{"opener", "notification", "state", "state", "setup",
                                             "invoke_handler", "run"}));
  EXPECT_EQ(types, (std::vector<std::type_index>{typeid(app::AppState),
                                                 typeid(toast::ApprovalToastState)}));
  EXPECT_TRUE(oauth_empty);
  EXPECT_TRUE(port_empty);
  EXPECT_TRUE(toast_empty);
  EXPECT_TRUE(main_exists);
  EXPECT_FALSE(toast_window);
  // At least one read of the active-session slot shows that the set-up hook loaded the cache.
  EXPECT_GE(reads_of("active-session-v1"), 1u);
  EXPECT_EQ(load_session, json::to_text(app::SessionStatus{}));
}

TEST_F(StartupTest, ReturnsTheExitCodeTheApplicationAskedFor) {
  // run returns whatever code exit was given, 0 and 3 alike.
  auto parts = headless_parts(
      [](HeadlessBuilder& b) { b.set_event_loop([](HeadlessApp& a) { a.exit(0); }); });
  EXPECT_EQ(app::run(std::move(parts)), 0);
  auto other = headless_parts(
      [](HeadlessBuilder& b) { b.set_event_loop([](HeadlessApp& a) { a.exit(3); }); });
  EXPECT_EQ(app::run(std::move(other)), 3);
}

// The period is read from what the refresh thread asks its sleep for, not waited through.
TEST_F(StartupTest, SetupHookStartsTheTrayRefreshEverySixSeconds) {
  using namespace std::chrono_literals;
  std::chrono::milliseconds period{0};
  auto parts = headless_parts([&](HeadlessBuilder& b) {
    b.set_event_loop([&](HeadlessApp&) {
      auto end = std::chrono::steady_clock::now() + 10s;
      // Polls every 5 ms, for at most 10 s, for the first sleep the refresh thread asks for. If
      // none comes, period stays at 0 ms and the 6 s check fails.
      while ((period = tray::last_refresh_sleep()) == 0ms && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    });
  });
  EXPECT_EQ(app::run(std::move(parts)), 0);
  EXPECT_EQ(period, 6s);
}

TEST_F(StartupTest, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  bool other_thread = false;
  const auto caller = std::this_thread::get_id();
  auto parts = headless_parts();
  // Wraps pthread_create to read the requested stack size without changing the attributes.
  parts.start_thread = [&](pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*),
                           void* arg) {
    pthread_attr_getstacksize(attr, &stack);
    return pthread_create(t, attr, fn, arg);
  };
  // Records which thread builds the context and that thread's name. The assets passed in must be
  // empty.
  parts.build_context = [&](config::FrontendAssets assets) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    other_thread = std::this_thread::get_id() != caller;
    EXPECT_TRUE(assets.files.empty() && assets.script_hashes.empty() && assets.page_hashes.empty());
    return config::app_context(std::move(assets));
  };
  EXPECT_EQ(app::run(std::move(parts)), 0);
  // 8388608 bytes is 8 × 1024 × 1024, the 8 MiB named in the fatal message below.
  EXPECT_EQ(stack, 8388608u);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(name, "vt-app-context");
}

using StartupDeathTest = testing::MemoryStoreTest;

TEST_F(StartupDeathTest, ContextThreadThatCannotStartIsFatal) {
  // The threadsafe style re-executes the test binary for the child, which matters because run
  // starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto parts = headless_parts();
  parts.start_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    // Fails the way pthread_create would, with EAGAIN. The expected message carries the code's
    // text and its number, 11.
    return EAGAIN;
  };
  // Each fatal start-up path exits with 101 and prints a single line of standard error; the
  // anchors allow nothing else to be printed.
  EXPECT_EXIT(app::run(std::move(parts)), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable "
              "\\(os error 11\\)\n$");
}

TEST_F(StartupDeathTest, ShellThatCannotBeBuiltOrRunIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto no_builder = headless_parts();
  no_builder.make_builder = []() -> Result<std::unique_ptr<shell::Builder>> {
    return err(std::string("no display"));
  };
  EXPECT_EXIT(app::run(std::move(no_builder)), ::testing::ExitedWithCode(101),
              "^error while running Vantrel Desktop: no display\n$");

  auto cannot_run =
      headless_parts([](HeadlessBuilder& b) { b.fail_run("web view runtime missing"); });
  EXPECT_EXIT(app::run(std::move(cannot_run)), ::testing::ExitedWithCode(101),
              "^error while running Vantrel Desktop: web view runtime missing\n$");
}

TEST_F(StartupDeathTest, ContextThatFailsOnItsThreadIsFatalBeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The event loop would only run once the windows exist; it must never be reached.
  auto configure = [](HeadlessBuilder& b) {
    // This line would break the anchored patterns below if the event loop were ever reached.
    b.set_event_loop([](HeadlessApp&) { std::fputs("event loop reached\n", stderr); });
  };
  auto failing = headless_parts(configure);
  failing.build_context = [](config::FrontendAssets) -> Result<config::AppContext> {
    return err(std::string("invalid front-end address"));
  };
  EXPECT_EXIT(app::run(std::move(failing)), ::testing::ExitedWithCode(101),
              "^thread 'vt-app-context' failed: invalid front-end address\n"
              "the generated application context failed during creation\n$");

  auto throwing = headless_parts(configure);
  // A thrown exception is reported just like an error result, followed by the same second line.
  throwing.build_context = [](config::FrontendAssets) -> Result<config::AppContext> {
    throw std::runtime_error("out of memory");
  };
  EXPECT_EXIT(app::run(std::move(throwing)), ::testing::ExitedWithCode(101),
              "^thread 'vt-app-context' failed: out of memory\n"
              "the generated application context failed during creation\n$");
}

// Runs the executable without a display and collects its standard error and exit code.
struct ProcessResult {
  // Stays -1 when the pipe cannot be made or the child does not exit normally, for example when
  // the watchdog kills it.
  int exit_code = -1;
  std::string err;
};

ProcessResult run_without_display(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, standard error becomes the pipe's write end and both original ends are closed,
    // so the parent sees end-of-file once the child exits.
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    // Both display variables are removed, so the shell has no display to connect to.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails.
    _exit(127);
  }
  // The parent closes its write end; otherwise read would never return 0.
  close(fds[1]);
  ProcessResult out;
  char buf[4096];
  ssize_t n;
  // The child ends by itself; a watchdog bounds the wait if it does not.
  std::atomic<bool> done{false};
  std::thread watchdog([pid, &done] {
    // 600 rounds of 100 ms bound the wait at about 60 s before SIGKILL.
    for (int i = 0; i < 600; ++i) {
      if (done)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
  });
  // The pipe is drained to end-of-file before waitpid, so a child that writes more than the pipe
  // holds cannot block.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  done = true;
  watchdog.join();
  if (WIFEXITED(status))
    out.exit_code = WEXITSTATUS(status);
  return out;
}

TEST(StartupExecutable, WithoutADisplayTheShellCannotRun) {
  // VANTREL_BINARY_DIR comes from the build; the test is skipped when the executable was not
  // built.
  const std::string exe = std::string(VANTREL_BINARY_DIR) + "/app/vantrel-desktop";
  if (!std::filesystem::exists(exe))
    GTEST_SKIP() << "no executable in this build";
  auto r = run_without_display(exe);
  EXPECT_EQ(r.exit_code, 101);
  // Only the first line of standard error is checked for the fatal prefix.
  const std::string first_line = r.err.substr(0, r.err.find('\n'));
  EXPECT_EQ(first_line.rfind("error while running Vantrel Desktop: ", 0), 0u) << r.err;
}

} // namespace
} // namespace vt
