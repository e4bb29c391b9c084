// IPC body benchmark, each figure against a reference measured in the same run:
//   - a small call's round trip (tray_set_pending_count) while a page of another origin posts
//     a refused 256 MiB body, over the same call at rest;
//   - the UI process's peak resident growth around that refused body, over the body's size,
//     for a typed array (which the engine itself copies into the UI process) and a Blob.
// A typed array also holds the page's own web process while it is copied, which the small
// calls of the same page wait for; a Blob shows what is left of the shell's own share.
// Runs the application binary (or the one named as the first argument) on the front-end
// address; needs a display, and without one runs itself again under xvfb-run.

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
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page_port.hpp"
#include "json/reader.hpp"

extern char** environ;

namespace {

constexpr int kPort = 1421;
constexpr std::size_t kBody = std::size_t{256} * 1024 * 1024;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title><script src="bench.js"></script></head>
<body><h1>Vantrel Desktop</h1><p>IPC body benchmark</p></body></html>)";

// At rest: rounds of sequential small calls. In flight: a frame of another origin posts the
// big body; the small calls made from the moment it starts until it is answered are timed.
constexpr const char* kScript = R"(
window.addEventListener("load", async () => {
  const ipc = window.__VANTREL_IPC__;
  const remote = "@REMOTE@";
  const small = async () => {
    const start = performance.now();
    await ipc.invoke("tray_set_pending_count", { count: 1 });
    return performance.now() - start;
  };
  const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const send = (name, value) => fetch("/" + name, { method: "POST", body: JSON.stringify(value) });
  try {
    for (let i = 0; i < 50; i++) await small();
    const rest = [];
    for (let i = 0; i < 200; i++) rest.push(await small());
    const runs = {};
    for (const kind of ["buffer", "blob"]) {
      await send("arm", kind);
      let answered = null, started = false;
      const frame = document.createElement("iframe");
      window.onmessage = (e) => {
        if (e.origin !== remote) return;
        if (e.data === "posting") started = true;
        else answered = e.data;
      };
      frame.src = remote + "/frame.html?kind=" + kind;
      document.body.appendChild(frame);
      while (!started) await new Promise((r) => setTimeout(r, 1));
      const during = [];
      do during.push(await small()); while (answered === null);
      const peak = await (await fetch("/measure", { method: "POST", body: kind })).json();
      runs[kind] = { answered, during, worst: Math.max(...during), peak };
      await send("run", { kind, rest: median(rest), run: runs[kind] });
      frame.remove();
      await new Promise((r) => setTimeout(r, 500));
    }
    await send("result", { rest: median(rest), runs });
  } catch (e) {
    await send("result", { error: String(e) });
  }
});
)";

// The frame builds its body, says so, and posts it (scripts come from files: the policy keeps
// inline scripts out).
constexpr const char* kFrame = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="frame.js"></script></head><body>remote</body></html>)";

constexpr const char* kFrameScript = R"(
const kind = new URLSearchParams(location.search).get("kind");
const bytes = new Uint8Array(@SIZE@).fill(0x61);
const body = kind === "blob" ? new Blob([bytes]) : bytes;
parent.postMessage("posting", "*");
fetch("ipc://localhost/load_session", {
  method: "POST", body, headers: { "Content-Type": "application/json" },
}).then((r) => r.text()).then((t) => parent.postMessage(t, "*"),
                               (e) => parent.postMessage(String(e), "*"));
)";

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  auto at = text.find(key);
  if (at != std::string::npos)
    text.replace(at, key.size(), value);
  return text;
}

struct Servers {
  std::mutex mutex;
  std::condition_variable cv;
  pid_t app = -1;
  long before_kib = -1;
  std::string result;
  std::vector<std::string> runs; // one per body, as each is done
  httplib::Server page, remote;
  std::thread page_thread, remote_thread;

  bool start() {
    page.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int remote_port = remote.bind_to_any_port("127.0.0.1");
    if (remote_port < 0)
      return false;
    remote.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFrame, "text/html");
    });
    remote.Get("/frame.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(replaced(kFrameScript, "@SIZE@", std::to_string(kBody)), "text/javascript");
    });
    const std::string script =
        replaced(kScript, "@REMOTE@", "http://127.0.0.1:" + std::to_string(remote_port));
    page.Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    page.Get("/bench.js", [script](const httplib::Request&, httplib::Response& res) {
      res.set_content(script, "text/javascript");
    });
    // The peak of the UI process is reset before each body and read once it is answered.
    page.Post("/arm", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mutex);
      std::ofstream("/proc/" + std::to_string(app) + "/clear_refs") << "5";
      before_kib = status_kib(app, "VmRSS");
      res.set_content("ok", "text/plain");
    });
    page.Post("/measure", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mutex);
      long peak = status_kib(app, "VmHWM");
      res.set_content("{\"before\":" + std::to_string(before_kib) +
                          ",\"peak\":" + std::to_string(peak) + "}",
                      "application/json");
    });
    page.Post("/run", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mutex);
      runs.push_back(req.body);
      res.set_content("ok", "text/plain");
    });
    page.Post("/result", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mutex);
        result = req.body;
      }
      cv.notify_all();
      res.set_content("ok", "text/plain");
    });
    if (!vt::bench::bind_page_port(page, kPort))
      return false;
    page_thread = std::thread([this] { page.listen_after_bind(); });
    remote_thread = std::thread([this] { remote.listen_after_bind(); });
    return true;
  }
  ~Servers() {
    page.stop();
    remote.stop();
    if (page_thread.joinable())
      page_thread.join();
    if (remote_thread.joinable())
      remote_thread.join();
  }
};

double number(const vt::json::Value* v) {
  if (v == nullptr)
    return -1;
  if (v->kind() == vt::json::Kind::Double)
    return v->as_double();
  if (v->kind() == vt::json::Kind::Unsigned)
    return static_cast<double>(v->as_unsigned());
  if (v->kind() == vt::json::Kind::Signed)
    return static_cast<double>(v->as_signed());
  return -1;
}

} // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x800x24")};
    for (int i = 0; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("shell_ipc_bench: xvfb-run");
    return 1;
  }
  std::string binary = argc > 1 ? argv[1] : VANTREL_APP_BINARY;

  Servers servers;
  if (!servers.start()) {
    std::fprintf(stderr, "shell_ipc_bench: 127.0.0.1:%d is taken\n", kPort);
    return 1;
  }
  char* app_argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> l(servers.mutex);
    if (posix_spawn(&pid, app_argv[0], nullptr, nullptr, app_argv, environ) != 0) {
      std::fprintf(stderr, "shell_ipc_bench: %s does not start\n", binary.c_str());
      return 1;
    }
    servers.app = pid;
  }
  // Until the page is done, or the application ends (as one that reads a Blob body does).
  bool ended = false;
  int status = 0;
  for (int i = 0; i < 1200 && !ended; ++i) {
    std::unique_lock<std::mutex> l(servers.mutex);
    if (servers.cv.wait_for(l, std::chrono::milliseconds(100),
                            [&] { return !servers.result.empty(); }))
      break;
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  std::vector<std::string> runs;
  {
    std::lock_guard<std::mutex> l(servers.mutex);
    runs = servers.runs;
  }
  std::printf("shell_ipc_bench (refused %zu MiB body from a frame of another origin)\n",
              kBody >> 20);
  const double body_kib = static_cast<double>(kBody) / 1024;
  for (const auto& text : runs) {
    auto parsed = vt::json::parse(text);
    if (!parsed || parsed->find("run") == nullptr)
      continue;
    const vt::json::Value& run = *parsed->find("run");
    const double rest = number(parsed->find("rest"));
    const double worst = number(run.find("worst"));
    const vt::json::Value* peak = run.find("peak");
    const double growth = number(peak->find("peak")) - number(peak->find("before"));
    const vt::json::Value* answered = run.find("answered");
    const vt::json::Value* kind = parsed->find("kind");
    std::printf("  %s body: answer %s\n", kind != nullptr ? kind->as_string().c_str() : "?",
                answered != nullptr && answered->is_string() ? answered->as_string().c_str() : "?");
    std::printf("    small call: slowest in flight %.2f ms, at rest %.2f ms (median of 200), "
                "ratio %.1f\n",
                worst, rest, worst / rest);
    std::printf("    UI process peak growth %.1f MiB, over the body: ratio %.3f\n", growth / 1024,
                growth / body_kib);
  }
  if (ended)
    std::printf("  the application ended during the run (%s %d)\n",
                WIFSIGNALED(status) ? "signal" : "exit code",
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  if (runs.empty()) {
    std::fprintf(stderr, "shell_ipc_bench: no figures\n");
    return 1;
  }
  return 0;
}
