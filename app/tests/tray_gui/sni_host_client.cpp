/*
 * Runs sni_host.py as a child process and talks to it one line at a time, writing commands to its
 * stdin and reading answers from its stdout. start chooses the script's role from the mode and
 * waits for its "ready" line. ask writes one command and reads the answer through read_answer.
 * read_answer keeps any bytes received past the first newline in buffer_ for the next answer.
 * Every failure records a message in error_ for last_error(). The destructor closes stdin first so
 * the host can exit by itself, and sends SIGTERM only if it does not exit in time.
 */
#include "sni_host_client.hpp"

#include "wait_scale.hpp"

#include <csignal>
#include <string_view>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/reader.hpp"

namespace vt::shell::gtk {

using Clock = std::chrono::steady_clock;

// Closing stdin comes before the wait, because the host only exits by itself once its input ends.
SniHost::~SniHost() {
  if (in_ >= 0)
    close(in_); // the host ends at the end of its input
  if (pid_ > 0) {
    bool ended = false;
    // Waits up to 50 polls of 20 ms each, one second in all, before falling back to SIGTERM and a
    // blocking wait.
    for (int i = 0; i < 50 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended)
        usleep(20000);
    }
    if (!ended) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0)
    close(out_);
}

bool SniHost::start(Mode mode) {
  std::string script = std::string(TRAY_GUI_SOURCE) + "/sni_host.py";
  // Maps the mode to the script's role; WatcherWithHost falls through to "--host".
  const char* option = mode == Mode::Client              ? "--client"
                       : mode == Mode::WatcherNoHost     ? "--no-host"
                       : mode == Mode::WatcherNoHostName ? "--no-host-name"
                       : mode == Mode::StandbyNoRead     ? "--standby"
                                                         : "--host";
  // Only StandbyNoRead passes "--no-read"; every other mode passes "--reads".
  gchar* argv[] = {
      const_cast<gchar*>("/usr/bin/python3"), script.data(), const_cast<gchar*>(option),
      const_cast<gchar*>(mode == Mode::StandbyNoRead ? "--no-read" : "--reads"), nullptr};
  GError* error = nullptr;
  // Pipes connect the host's stdin and stdout; stderr is left as the test's, and the child is not
  // reaped by GLib so the destructor can wait for it.
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                &pid_, &in_, &out_, nullptr, &error)) {
    error_ = error != nullptr ? error->message : "cannot start the host";
    g_clear_error(&error);
    return false;
  }
  // The first answer must be a JSON object with a "ready" key, within 20 s scaled by the runner's
  // factor.
  auto ready = read_answer(std::chrono::seconds(20));
  return ready && ready->find("ready") != nullptr;
}

std::optional<json::Value> SniHost::ask(const std::string& command,
                                        std::chrono::milliseconds limit) {
  std::string line = command + "\n";
  std::string_view rest = line;
  // write may take only part of the line, so the loop repeats until every byte is sent; a zero or
  // negative result ends with an error.
  while (!rest.empty()) {
    ssize_t n = write(in_, rest.data(), rest.size());
    if (n <= 0) {
      error_ = "the host does not take commands";
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  auto answer = read_answer(limit);
  if (!answer)
    return std::nullopt;
  const json::Value* ok = answer->find("ok");
  // An answer counts as success only if "ok" is the boolean true; otherwise the host's "error"
  // string, or "failed", goes into error_ after the command's text.
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) {
    const json::Value* e = answer->find("error");
    error_ = command + ": " + (e != nullptr && e->is_string() ? e->as_string() : "failed");
    return std::nullopt;
  }
  return answer;
}

std::optional<json::Value> SniHost::read_answer(std::chrono::milliseconds limit) {
  // A hang guard: stretched by the runner's factor, as the host's own waits are.
  auto end = Clock::now() + vt::test::scaled(limit);
  for (;;) {
    // A full line already in buffer_ is answered before reading again, so answers that arrived
    // together are handed out one call at a time.
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) {
        error_ = "the host's answer is not a JSON object: " + line;
        return std::nullopt;
      }
      return std::move(parsed).value();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      error_ = "the host did not answer in time";
      return std::nullopt;
    }
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll loops back, and the deadline check above ends the wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    // A read of 0 is end of file: the host closed its output.
    if (n <= 0) {
      error_ = "the host ended";
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

} // namespace vt::shell::gtk
