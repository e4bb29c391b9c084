/*
 * Runs the Python fake service as a child process for the lifetime of one object and talks to it
 * over loopback. The constructor builds the command line, with an optional temporary TLS directory
 * and seed file. start spawns the process with pipes on its stdin and stdout and learns the port
 * from a first stdout line "PORT n". Each control call opens a fresh plain-HTTP connection, sends
 * one request with Connection: close, reads until the peer closes and throws on any status other
 * than 200. Destruction closes the stdin pipe, stops and reaps the child, then deletes the TLS
 * directory.
 */
#pragma once
// Starts the Python fake service (tests/fake_service) on 127.0.0.1 for one test, offers its
// control calls and stops it when the object goes away.
//
//   vt::test::FakeService svc;                 // plain HTTP
//   svc.seed(R"({"users":{"id1":{}},"user_tokens":{"ut":"id1"}})");
//   svc.force(R"({"status":500,"body":"boom","path":"/v1/app/pending"})");
//   ... talk to svc.origin() ...
//   std::string log = svc.requests();           // {"requests":[{method,target,path,headers,...}]}
//
// With FakeService::Options{.tls = true} it serves HTTPS with a fresh self-signed certificate
// for 127.0.0.1 (svc.cert_pem()); the control calls need plain HTTP and are not available then.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the child inherits this process's environment.
extern char **environ;

namespace vt::test {

class FakeService {
public:
  struct Options {
    bool tls = false;
    std::string seed_file; // started with these state sections (--seed) when not empty
  };

  FakeService() : FakeService(Options{}) {}
  explicit FakeService(Options options) : tls_(options.tls) {
    // --watch-stdin goes with the stdin pipe that start keeps open in stdin_fd_.
    std::vector<std::string> args = {
        "/usr/bin/python3", std::string(VANTREL_SOURCE_DIR) + "/tests/fake_service/fake_service.py",
        "--watch-stdin"};
    if (tls_) {
      // mkdtemp overwrites the XXXXXX in place, so afterwards tmpl names the created directory.
      // cert_pem later reads cert.pem from that directory.
      std::string tmpl = (std::filesystem::temp_directory_path() / "vt-fake-tls-XXXXXX").string();
      if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
      tls_dir_ = tmpl;
      args.push_back("--tls-dir");
      args.push_back(tls_dir_);
    }
    if (!options.seed_file.empty()) {
      args.push_back("--seed");
      args.push_back(options.seed_file);
    }
    start(args);
  }

  // The object owns a child pid, a pipe descriptor and possibly a temporary directory, so a copy
  // would stop and delete them a second time.
  FakeService(const FakeService &) = delete;
  FakeService &operator=(const FakeService &) = delete;

  ~FakeService() {
    stop();
    if (!tls_dir_.empty()) {
      std::error_code ec;
      // The error_code overload keeps the destructor from throwing if removal fails.
      std::filesystem::remove_all(tls_dir_, ec);
    }
  }

  int port() const { return port_; }
  std::string origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // PEM of the self-signed certificate (TLS mode only).
  std::string cert_pem() const {
    std::ifstream in(tls_dir_ + "/cert.pem", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  struct Reply {
    int status = 0;
    std::string body;
  };

  // One control request over a fresh plain-HTTP connection.
  Reply control(const std::string &method, const std::string &path, const std::string &body = "") {
    if (tls_)
      throw std::logic_error("control calls need the plain HTTP fake service");
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket call and a failed connect are reported alike. The descriptor is closed only
    // when it was opened.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
      if (fd >= 0)
        close(fd);
      throw std::runtime_error("cannot reach the fake service");
    }
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    size_t off = 0;
    // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
    // SIGPIPE. On error, sending stops and whatever answer arrives is still read.
    while (off < request.size()) {
      const ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      off += static_cast<size_t>(n);
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[8192];
    // Reads until the fake closes the connection, where read returns 0. poll wakes every 200 ms so
    // the 30-second deadline is rechecked.
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0)
        continue;
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0)
        break;
      raw.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
      throw std::runtime_error("bad answer from the fake service to " + path);
    }
    // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200. The
    // body is everything after the blank line, with Content-Length not consulted.
    return Reply{std::stoi(raw.substr(9, 3)), raw.substr(head_end + 4)};
  }

  void reset() { expect_ok(control("POST", "/__control/reset"), "reset"); }
  void seed(const std::string &sections_json) {
    expect_ok(control("POST", "/__control/seed", sections_json), "seed");
  }
  void force(const std::string &spec_json) {
    expect_ok(control("POST", "/__control/force", spec_json), "force");
  }
  // JSON text {"requests":[...]} of every request received outside /__control.
  std::string requests() { return control("GET", "/__control/requests").body; }
  void clear_requests() { expect_ok(control("POST", "/__control/requests/clear"), "clear"); }
  // JSON text of the fake's state sections.
  std::string state() { return control("GET", "/__control/state").body; }

private:
  // Turns any non-200 reply into an exception carrying the operation name, status and body.
  static void expect_ok(const Reply &r, const char *what) {
    if (r.status != 200) {
      throw std::runtime_error(std::string("fake service ") + what + ": " +
                               std::to_string(r.status) + " " + r.body);
    }
  }

  void start(const std::vector<std::string> &args) {
    int out[2];
    int in[2];
    // O_CLOEXEC keeps the extra pipe ends out of the child. The dup2 actions give the child
    // descriptors 0 and 1 without that flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> argv;
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // On success posix_spawn stores the child's id in pid_, which stop later signals and reaps.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading out[0] sees end-of-file if the child
    // exits, and so that closing in[1] alone reaches the child.
    close(out[1]);
    close(in[0]);
    stdin_fd_ = in[1]; // closing it tells the fake to exit, should this process die first
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start /usr/bin/python3");
    }
    const std::string line = read_first_line(out[0]);
    close(out[0]);
    // No "PORT " line means the fake failed within 30 seconds or 256 characters, so the child is
    // stopped before throwing.
    if (line.rfind("PORT ", 0) != 0) {
      stop();
      throw std::runtime_error("fake service did not report its port: '" + line + "'");
    }
    // "PORT 40123" gives 40123.
    port_ = std::stoi(line.substr(5));
  }

  // Reads one byte at a time so nothing past the newline is consumed. It stops at a newline,
  // end-of-file, 256 characters or the 30-second deadline.
  static std::string read_first_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.size() < 256 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0)
        continue;
      char c = 0;
      if (read(fd, &c, 1) != 1)
        break;
      if (c == '\n')
        break;
      line += c;
    }
    return line;
  }

  // The child gets SIGTERM and up to 100 checks 20 ms apart (about 2 seconds) before SIGKILL and a
  // blocking wait. pid_ is then reset, so a second call returns early.
  void stop() {
    if (stdin_fd_ >= 0) {
      close(stdin_fd_);
      stdin_fd_ = -1;
    }
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Selects https in origin(), makes control calls throw, and marks that tls_dir_ was created.
  bool tls_ = false;
  std::string tls_dir_;
  pid_t pid_ = -1;
  // The write end of the child's stdin pipe, or -1 once closed.
  int stdin_fd_ = -1;
  // Stays 0 until the fake reports its port.
  int port_ = 0;
};

} // namespace vt::test
