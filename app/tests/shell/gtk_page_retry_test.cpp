// The main window's page when nothing answers on the front-end address at start-up: the
// application says so on standard error, once, also while the address answers but the page
// still cannot be loaded; then it loads the page once the front end serves it, and only that
// once. A window whose web process is killed says so and loads its page again, each time after
// a longer pause. Runs under Xvfb with the real GTK backend.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "gtk_harness.hpp"

namespace vt::shell::gtk {
namespace {

// A hang guard for each of a case's waits.
constexpr auto kDeadline = std::chrono::seconds(40);
// How long the address answers without serving a page after the first failure, and how long
// the test watches after the first load: each more than two checks apart.
constexpr auto kSilentFor = std::chrono::seconds(5);
constexpr auto kWatchAfterLoad = std::chrono::seconds(5);

using vt::testing::PageServer;
using vt::testing::Reports;

bool loopback_answers(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (fd >= 0)
    close(fd);
  return answered;
}

// Accepts connections on 127.0.0.1:port and closes them at once, on a thread of its own, until
// it is destroyed: an address that answers but serves no page.
class Closer {
public:
  explicit Closer(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 listen(fd_, 16) == 0;
    if (listening_)
      thread_ = std::thread([this] {
        while (!stop_.load()) {
          const int c = accept(fd_, nullptr, nullptr);
          if (c >= 0)
            close(c);
          else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
  }
  ~Closer() {
    stop_.store(true);
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      close(fd_);
  }
  bool listening() const { return listening_; }

private:
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Standard error into a file of this process's own for the lifetime of this object.
class CapturedStderr {
public:
  CapturedStderr() : path_(std::string(SHELL_TEST_OUTPUT) + "/page_retry_stderr-XXXXXX") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = mkstemp(path_.data());
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
  }
  ~CapturedStderr() {
    restore();
    std::remove(path_.c_str());
  }
  void restore() {
    if (saved_ < 0)
      return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string text() const {
    std::fflush(stderr);
    return vt::testing::read_file(path_);
  }

private:
  std::string path_;
  int saved_ = -1;
};

// A cache of the engine's own for this process: a page cached by an earlier run would load
// without its server.
void fresh_engine_cache() {
  std::string dir = std::string(SHELL_TEST_OUTPUT) + "/page-retry-cache-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  setenv("XDG_CACHE_HOME", dir.c_str(), 1);
}

// Each case starts with a fresh engine cache and nothing on the front-end port (the test's
// network is its own).
void start_with_nothing_on_the_port() {
  fresh_engine_cache();
  ASSERT_FALSE(loopback_answers(kFrontendPort)) << "127.0.0.1:1421 is taken";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

std::size_t loads(Reports& reports) {
  std::lock_guard<std::mutex> l(reports.mutex);
  return static_cast<std::size_t>(
      std::count_if(reports.stages.begin(), reports.stages.end(),
                    [](const std::string& s) { return s.rfind("loaded-", 0) == 0; }));
}

struct RunState {
  Reports reports;
  std::unique_ptr<PageServer> frontend;
  bool failure_told = false, closer_listened = false, frontend_started = false, loaded = false;
};

bool told_failure(const CapturedStderr& err) {
  return err.text().find("vantrel-desktop: ") != std::string::npos;
}

TEST(GtkShellPageRetry, ThePageLoadsOnceTheFrontEndAddressStartsAnswering) {
  ASSERT_NO_FATAL_FAILURE(start_with_nothing_on_the_port());

  CapturedStderr standard_error;
  RunState run;
  ShellRun how;
  // Another window on the same address is left as it is.
  how.setup = [](App& app) -> Status {
    WindowOptions other;
    other.label = "other";
    other.url = "index.html";
    other.title = "other";
    auto made = app.create_window(other);
    if (!made)
      return err("other window: " + made.error());
    return {};
  };
  auto code = run_shell(how, [&](App&) {
    const auto guard = vt::test::scaled(kDeadline);
    run.failure_told = wait_until([&] { return told_failure(standard_error); }, guard);
    if (!run.failure_told)
      return;
    const auto failure_seen = std::chrono::steady_clock::now();
    {
      // The address answers but serves no page, for a while on purpose.
      Closer closer(kFrontendPort);
      run.closer_listened = closer.listening();
      std::this_thread::sleep_until(failure_seen + kSilentFor);
    }
    run.frontend =
        std::make_unique<PageServer>(std::string(SHELL_TEST_PAGES) + "/retry", &run.reports);
    run.frontend_started = run.frontend->start(kFrontendPort) == kFrontendPort;
    if (!run.frontend_started)
      return;
    run.loaded = wait_until([&] { return loads(run.reports) > 0; }, guard);
    // Then watched on purpose: no second load.
    if (run.loaded)
      std::this_thread::sleep_for(kWatchAfterLoad);
  });
  standard_error.restore();
  const std::string captured = standard_error.text();
  SCOPED_TRACE("standard error:\n" + captured);

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(run.failure_told) << "no failure line on standard error within 40 s (times the "
                                   "runner's factor)";
  ASSERT_TRUE(run.closer_listened) << "127.0.0.1:1421 could not be bound";
  ASSERT_TRUE(run.frontend_started) << "127.0.0.1:1421 could not be bound";
  ASSERT_TRUE(run.loaded) << "the page did not load once 127.0.0.1:1421 answered";

  // One line for the main window's page, however many loads failed while the address
  // answered without a page; none for the other window.
  std::vector<std::string> told;
  for (const auto& line : lines_of(captured))
    if (line.rfind("vantrel-desktop: ", 0) == 0)
      told.push_back(line);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("http://127.0.0.1:1421/index.html"), std::string::npos);
  EXPECT_NE(told[0].find("Connection refused"), std::string::npos);

  // Loaded once: the main window's, and not again after it had loaded.
  EXPECT_EQ(loads(run.reports), 1u);
}

// An application that ends while it waits to load its page again leaves no timer behind that
// would reach its window after the window is gone.
TEST(GtkShellPageRetry, EndingWhileWaitingLeavesNoReloadBehind) {
  ASSERT_NO_FATAL_FAILURE(start_with_nothing_on_the_port());

  CapturedStderr standard_error;
  void* main = nullptr;
  ShellRun how;
  how.setup = [&main](App& app) -> Status {
    main = app.window("main").get();
    return {};
  };
  // Ends as soon as the failure is told: the page waits to be loaded again.
  auto code = run_shell(how, [&](App&) {
    wait_until([&] { return told_failure(standard_error); }, vt::test::scaled(kDeadline));
  });
  standard_error.restore();
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_NE(standard_error.text().find("vantrel-desktop: "), std::string::npos);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, main), nullptr);
}

// The engine's web processes below this process (directly or through a sandbox launcher).
std::vector<pid_t> web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return {};
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0)
      continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
      continue;
    name[pid] = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  closedir(proc);
  std::vector<pid_t> out;
  for (const auto& [pid, comm] : name) {
    if (comm.rfind("WebKitWebProces", 0) != 0)
      continue;
    for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
      if (up == getpid()) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// How many loads of the window's page reported the command's answer `null`, and how many
// reported anything.
std::pair<std::size_t, std::size_t> answered_loads(Reports& reports, const std::string& label) {
  std::lock_guard<std::mutex> l(reports.mutex);
  std::size_t answered = 0, all = 0;
  for (const auto& s : reports.stages) {
    if (s.rfind(label + " ", 0) != 0)
      continue;
    ++all;
    if (s.rfind(label + " null ", 0) == 0)
      ++answered;
  }
  return {answered, all};
}

struct Killing {
  Reports reports;
  std::size_t kills = 0;
  std::set<pid_t> killed;
  bool reused_pid = false;
  bool timed_out = false;
  std::vector<void*> windows; // the two windows, to look for sources left behind
};

// Kills after which the pages must load again; one more kill follows, and the application ends
// while both windows wait to load their pages.
constexpr std::size_t kKills = 2;

void kill_web_processes(Killing& k) {
  for (pid_t pid : web_processes()) {
    k.reused_pid = k.reused_pid || k.killed.count(pid) != 0;
    k.killed.insert(pid);
    kill(pid, SIGKILL);
  }
  ++k.kills;
}

std::size_t lines_with(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (const auto& line : lines_of(text))
    n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Kills the web processes each time both pages have loaded (again) and answered a command since
// the last kill; after the last kill, waits until both windows have told it.
void kill_and_watch(Killing& k, const CapturedStderr& err) {
  const auto guard = vt::test::scaled(kDeadline);
  while (k.kills <= kKills) {
    if (!wait_until(
            [&] {
              return answered_loads(k.reports, "main").first > k.kills &&
                     answered_loads(k.reports, "approval-toast").first > k.kills;
            },
            guard)) {
      k.timed_out = true;
      return;
    }
    kill_web_processes(k);
  }
  // Both windows have told the last kill: each waits to load its page.
  k.timed_out = !wait_until(
      [&] {
        const std::string told = err.text();
        return lines_with(told, "window `main` ended") > kKills &&
               lines_with(told, "window `approval-toast` ended") > kKills;
      },
      guard);
}

// The web processes of both windows are killed, twice: each window says so on standard error
// and loads its page again, whose command calls are answered; each pause is longer than the
// last. After a third kill the application ends while both wait, leaving no timer behind.
TEST(GtkShellPageRetry, KilledWebProcessesTheirPagesLoadAgainAndAnswer) {
  ASSERT_NO_FATAL_FAILURE(start_with_nothing_on_the_port());
  Killing k;
  PageServer frontend(std::string(SHELL_TEST_PAGES) + "/process", &k.reports);
  ASSERT_EQ(frontend.start(kFrontendPort), kFrontendPort) << "127.0.0.1:1421 is taken";

  CapturedStderr standard_error;
  ShellRun how;
  how.setup = [&k](App& app) -> Status {
    WindowOptions toast;
    toast.label = "approval-toast";
    toast.url = "toast.html";
    toast.title = "Vantrel Approval";
    toast.inner_size = LogicalSize{400, 340};
    auto made = app.create_window(toast);
    if (!made)
      return err("toast window: " + made.error());
    k.windows = {app.window("main").get(), made->get()};
    return {};
  };
  auto code = run_shell(how, [&](App&) { kill_and_watch(k, standard_error); });
  standard_error.restore();
  const std::string captured = standard_error.text();
  SCOPED_TRACE("standard error:\n" + captured);

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_FALSE(k.timed_out) << "after " << k.kills << " kills, the pages did not load again";
  for (void* window : k.windows)
    EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, window), nullptr);
  EXPECT_FALSE(k.reused_pid);
  // Every load answered: the first and one after each kill.
  EXPECT_EQ(answered_loads(k.reports, "main"), std::make_pair(kKills + 1, kKills + 1));
  EXPECT_EQ(answered_loads(k.reports, "approval-toast"), std::make_pair(kKills + 1, kKills + 1));

  std::vector<std::string> told;
  for (const auto& line : lines_of(captured))
    if (line.rfind("vantrel-desktop: ", 0) == 0)
      told.push_back(line);
  std::sort(told.begin(), told.end());
  std::vector<std::string> expected;
  for (const char* label : {"approval-toast", "main"})
    for (const char* pause : {"1", "2", "4"})
      expected.push_back(std::string("vantrel-desktop: the web process of window `") + label +
                         "` ended (loading its page again in " + pause +
                         " s): the web process crashed");
  EXPECT_EQ(told, expected);
}

} // namespace
} // namespace vt::shell::gtk
