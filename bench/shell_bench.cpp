// Shell benchmark, each figure against a reference measured in the same run:
//   - start to first page load of the application vs a bare WebKitGTK window loading the same
//     page (the engine's floor), median of several alternating starts;
//   - idle RSS and PSS of both process trees (the UI process and the engine's helper
//     processes); PSS shares the pages the processes of a tree have in common among them;
//   - round trip of a cached command (load_session) through the IPC vs a page fetch from a
//     local HTTP server.
// Needs a display; without one it runs itself again under xvfb-run.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_port.hpp"
#include "json/reader.hpp"

// Declared so that posix_spawn hands each child the bench's own environment, including the DISPLAY
// that xvfb-run sets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The application is started with no URL, yet it reports to /loaded on this server, so its page
// has to come from this port.
constexpr int kPort = 1421;
// An odd count lets median pick a true middle value: with 9 starts it takes v[4], the fifth
// smallest.
constexpr int kStarts = 9;
// A start that has not posted /loaded within this time counts as failed; main's error message
// states 30 s in its text.
constexpr auto kLoadTimeout = std::chrono::seconds(30);
// The pause between the page load and the memory reading, so that RSS and PSS are taken at idle
// and not in the middle of loading.
constexpr auto kIdleWait = std::chrono::seconds(3);

// The page never changes between tests; the test that runs is chosen by the bench.js that
// Server::script serves.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title><script src="bench.js"></script></head>
<body><h1>Vantrel Desktop</h1><p>benchmark page</p></body></html>)";

// The load event fires after bench.js and the page's other resources, so the POST marks a fully
// loaded first page.
constexpr const char* kStartScript = R"(
window.addEventListener("load", () => fetch("/loaded", { method: "POST", body: "x" }));
)";

// Three rounds of sequential calls of each kind, timed as a whole (the page clock is coarse).
constexpr const char* kRoundTripScript = R"(
window.addEventListener("load", async () => {
  const ipc = window.__VANTREL_IPC__;
  const N = 400;
  const viaIpc = () => ipc.invoke("load_session", {});
  const viaFetch = () => fetch("/ping", { method: "POST", body: "{}" }).then((r) => r.json());
  async function round(call) {
    const start = performance.now();
    for (let i = 0; i < N; i++) await call();
    return (performance.now() - start) / N;
  }
  try {
    for (let i = 0; i < 50; i++) { await viaIpc(); await viaFetch(); }
    const ipcMs = [], fetchMs = [];
    for (let r = 0; r < 3; r++) { ipcMs.push(await round(viaIpc)); fetchMs.push(await round(viaFetch)); }
    const sample = await viaIpc();
    await fetch("/result", { method: "POST", body: JSON.stringify({ ipcMs, fetchMs, sample }) });
  } catch (e) {
    await fetch("/result", { method: "POST", body: JSON.stringify({ error: String(e) }) });
  }
});
)";

// One HTTP server, running on its own thread, serves every start. The handlers run on the server's
// threads and main reads the same fields, so script, loaded and result are only touched under
// mutex, and cv wakes main when loaded or result is set.
struct Server {
  std::mutex mutex;
  std::condition_variable cv;
  std::string script = kStartScript;
  // Empty until the first /loaded of the current start arrives; measure_start resets it before
  // each spawn.
  std::optional<Clock::time_point> loaded;
  // The raw JSON body of /result; while it is empty, main keeps waiting.
  std::string result;
  httplib::Server http;
  std::thread thread;

  bool start() {
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    // Read under the lock because main swaps the script while this server may be serving requests.
    http.Get("/bench.js", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mutex);
      res.set_content(script, "text/javascript");
    });
    http.Post("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mutex);
        // Only the first /loaded of a start is kept, so a repeated post does not move the time.
        // The time is taken when the request arrives, which is the same for both the app and the
        // bare window.
        if (!loaded)
          loaded = Clock::now();
      }
      cv.notify_all();
      res.set_content("ok", "text/plain");
    });
    // The reference for the round trip: a fixed tiny JSON answer that the page parses, just as it
    // parses the IPC reply.
    http.Post("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    http.Post("/result", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mutex);
        // A result with an empty body would leave result empty, so main would go on waiting until
        // its 120 s run out.
        result = req.body;
      }
      cv.notify_all();
      res.set_content("ok", "text/plain");
    });
    if (!vt::bench::bind_page_port(http, kPort))
      return false;
    // Listening on its own thread leaves main free to block on cv. Binding first lets a taken port
    // be reported before any child starts.
    thread = std::thread([this] { http.listen_after_bind(); });
    return true;
  }
  // stop() makes listen_after_bind return, so the join below cannot hang.
  ~Server() {
    http.stop();
    if (thread.joinable())
      thread.join();
  }
};

// The argv pointers point into the strings of args, so args must outlive the call. posix_spawn
// does not search PATH, so args[0] must be a path. On failure the function returns -1.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself contain spaces or ')', so the search
    // starts from the last ')'. For "812 (Web Content) S 790 ...", rest starts at "S", which gives
    // state 'S' and ppid 790. A process that ends before its stat is read yields an empty line and
    // is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

// A breadth-first walk over one snapshot: out grows while it is scanned, so an index is used
// rather than iterators. Processes started after the snapshot are not found.
std::vector<pid_t> tree(pid_t root) {
  auto ppid = parents();
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, parent] : ppid) {
      if (parent == out[i])
        out.push_back(pid);
    }
  }
  return out;
}

// The sum of one field ("VmRSS:" of status, "Pss:" of smaps_rollup) over the processes.
double memory_mb(const std::vector<pid_t>& pids, const char* file, const std::string& field) {
  long kb = 0;
  for (pid_t pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(status, line)) {
      // This is a prefix test, and atol skips the spaces after the colon and stops at " kB". For
      // example, "VmRSS:   51200 kB" adds 51200, which gives 50.0 MB. A process that has already
      // ended adds nothing.
      if (line.rfind(field, 0) == 0)
        kb += std::atol(line.c_str() + field.size());
    }
  }
  return kb / 1024.0;
}

void stop(pid_t pid) {
  // The tree is taken before the signal, because once the UI process has exited its helpers no
  // longer hang under its pid.
  auto family = tree(pid);
  kill(pid, SIGTERM);
  // Polls for up to 100 × 50 ms, about 5 s, and then falls back to SIGKILL and a blocking wait.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      break;
    if (i == 99) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The engine's helpers follow their UI process; stop any that linger.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (pid_t helper : family) {
    // Signal 0 only checks that the pid still exists. The helpers are not this process's children,
    // so they are not reaped here.
    if (helper != pid && kill(helper, 0) == 0)
      kill(helper, SIGTERM);
  }
}

struct StartFigures {
  double start_ms = 0;
  double rss_mb = 0;
  double pss_mb = 0;
};

std::optional<StartFigures> measure_start(Server& server, const std::vector<std::string>& cmd) {
  {
    std::lock_guard<std::mutex> l(server.mutex);
    // Cleared so that the wait below is for this start's own load.
    server.loaded.reset();
  }
  // Taken before the spawn, so start_ms includes process creation.
  auto t0 = Clock::now();
  pid_t pid = spawn(cmd);
  if (pid < 0)
    return std::nullopt;
  std::optional<Clock::time_point> loaded;
  {
    std::unique_lock<std::mutex> l(server.mutex);
    // The predicate covers spurious wakeups, and it also covers a /loaded that arrives before the
    // wait begins.
    server.cv.wait_for(l, kLoadTimeout, [&] { return server.loaded.has_value(); });
    loaded = server.loaded;
  }
  if (!loaded) {
    stop(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(kIdleWait);
  StartFigures f;
  f.start_ms = std::chrono::duration<double, std::milli>(*loaded - t0).count();
  // The tree is read after the idle wait, so helpers started during the load are included.
  auto family = tree(pid);
  f.rss_mb = memory_mb(family, "status", "VmRSS:");
  f.pss_mb = memory_mb(family, "smaps_rollup", "Pss:");
  stop(pid);
  return f;
}

// Takes the vector by value, so the caller's order is kept. For an even count it takes the upper
// middle: for 4 values, index 2. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Keeps only Double and Unsigned elements. A missing value or a non-array gives an empty vector,
// which median turns into 0.
std::vector<double> numbers(const vt::json::Value* v) {
  std::vector<double> out;
  if (v == nullptr || !v->is_array())
    return out;
  for (const auto& x : v->as_array()) {
    if (x.kind() == vt::json::Kind::Double)
      out.push_back(x.as_double());
    else if (x.kind() == vt::json::Kind::Unsigned)
      out.push_back(static_cast<double>(x.as_unsigned()));
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  // Runs the bench again under xvfb-run with every original argument, argv[0] included. The -a
  // option picks a free display number. The new run has DISPLAY set, so it does not loop, and
  // execvp only returns on failure.
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x800x24")};
    for (int i = 0; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("shell_bench: xvfb-run");
    return 1;
  }

  Server server;
  if (!server.start()) {
    std::fprintf(stderr, "shell_bench: 127.0.0.1:%d is taken\n", kPort);
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(kPort) + "/index.html";
  const std::vector<std::string> app = {VANTREL_APP_BINARY};
  const std::vector<std::string> bare = {SHELL_BENCH_BARE, url};

  // One start of each first, so both find the libraries in the page cache.
  measure_start(server, app);
  // The results of these two warm-up starts are thrown away, and their failures are ignored.
  measure_start(server, bare);
  std::vector<double> app_ms, bare_ms, app_rss, bare_rss, app_pss, bare_pss;
  // Each round starts the app and then the bare window, so any drift in machine load falls on both
  // alike. A single failed start ends the whole run.
  for (int i = 0; i < kStarts; ++i) {
    auto a = measure_start(server, app);
    auto b = measure_start(server, bare);
    if (!a || !b) {
      std::fprintf(stderr, "shell_bench: the %s did not load the page within 30 s\n",
                   !a ? "application" : "bare window");
      return 1;
    }
    app_ms.push_back(a->start_ms);
    bare_ms.push_back(b->start_ms);
    app_rss.push_back(a->rss_mb);
    bare_rss.push_back(b->rss_mb);
    app_pss.push_back(a->pss_mb);
    bare_pss.push_back(b->pss_mb);
  }

  {
    std::lock_guard<std::mutex> l(server.mutex);
    // From here on bench.js runs the round-trip test. result is cleared so that the wait below
    // waits for the new figures.
    server.script = kRoundTripScript;
    server.result.clear();
    server.loaded.reset();
  }
  pid_t pid = spawn(app);
  std::string result;
  {
    std::unique_lock<std::mutex> l(server.mutex);
    // The page makes 50 warm-up pairs and then 3 × 400 calls of each kind, hence the longer limit.
    server.cv.wait_for(l, std::chrono::seconds(120), [&] { return !server.result.empty(); });
    result = server.result;
  }
  stop(pid);
  auto parsed = vt::json::parse(result);
  // A page error sends {"error": ...} without ipcMs; the raw body is then printed to show what
  // went wrong.
  if (!parsed || parsed->find("ipcMs") == nullptr) {
    std::fprintf(stderr, "shell_bench: no round-trip figures (%s)\n", result.c_str());
    return 1;
  }
  // Each list holds the per-call averages of the 3 rounds, so this is the middle round.
  double ipc = median(numbers(parsed->find("ipcMs")));
  double fetch = median(numbers(parsed->find("fetchMs")));

  double start_app = median(app_ms), start_bare = median(bare_ms);
  double rss_app = median(app_rss), rss_bare = median(bare_rss);
  double pss_app = median(app_pss), pss_bare = median(bare_pss);
  // The goals are only printed; the exit status does not depend on them.
  std::printf("shell_bench (%d starts each, medians)\n", kStarts);
  std::printf("  start to first page load: app %.1f ms, bare WebKitGTK window %.1f ms, "
              "ratio %.3f (goal <= 1.15)\n",
              start_app, start_bare, start_app / start_bare);
  std::printf("  idle RSS of the process tree: app %.1f MB, bare window %.1f MB, "
              "difference %+.1f MB, ratio %.3f (goal: within 10 MB)\n",
              rss_app, rss_bare, rss_app - rss_bare, rss_app / rss_bare);
  std::printf("  idle PSS of the process tree: app %.1f MB, bare window %.1f MB, "
              "difference %+.1f MB, ratio %.3f (goal: within 3 MB)\n",
              pss_app, pss_bare, pss_app - pss_bare, pss_app / pss_bare);
  std::printf("  round trip: load_session over IPC %.3f ms, local fetch %.3f ms, "
              "ratio %.3f (goal <= 0.30)\n",
              ipc, fetch, ipc / fetch);
  return 0;
}
