#pragma once
// A test front end for the GTK tests: serves a folder of pages on 127.0.0.1 and records what
// the pages post back (POST /stage: a stage reached; POST /<name>: the report of that name).

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace vt::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The Content-Disposition of "NAME.download": a download named NAME.
inline std::string attachment(const std::string& file) {
  return "attachment; filename=\"" + file.substr(0, file.size() - 9) + "\"";
}

// What the pages told the test server.
struct Reports {
  std::mutex mutex;
  std::condition_variable posts; // notified with every post
  std::set<std::string> stages;
  std::map<std::string, std::string> posted; // the last body per report name
  std::chrono::steady_clock::time_point last_post = std::chrono::steady_clock::now();

  // Waits until `done` (called with the mutex held) holds; false when the pages posted nothing
  // for `quiet` first. A page that posts its progress may so take as long as it needs, while
  // one that has stopped is noticed.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> l(mutex);
    while (!done()) {
      if (posts.wait_until(l, last_post + quiet) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= last_post + quiet)
        return done();
    }
    return true;
  }
  // Waits for the report of that name (see wait).
  bool wait_for_report(const std::string& name, std::chrono::milliseconds quiet) {
    return wait([&] { return posted.count(name) != 0; }, quiet);
  }

  bool reached(const std::string& stage) {
    std::lock_guard<std::mutex> l(mutex);
    return stages.count(stage) != 0;
  }
  // The report's body, or empty while none has come.
  std::string report(const std::string& name) {
    std::lock_guard<std::mutex> l(mutex);
    auto it = posted.find(name);
    return it == posted.end() ? std::string() : it->second;
  }
};

// Serves `dir` (a file "NAME.download" as an attachment named NAME); in index.html each key of
// `substitutions` is replaced by its value (first occurrence). Records the pages' posts in
// `reports` unless that is null.
class PageServer {
public:
  PageServer(std::string dir, Reports* reports,
             std::map<std::string, std::string> substitutions = {})
      : dir_(std::move(dir)), reports_(reports), substitutions_(std::move(substitutions)) {
    // Plain SO_REUSEADDR: the library's default (SO_REUSEPORT) would let a second server
    // share the port silently and keep others from binding it while connections linger.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.Get(R"(/([A-Za-z0-9_.-]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::string name = req.matches[1];
                  std::string path = dir_ + "/" + name;
                  if (!std::filesystem::is_regular_file(path)) {
                    res.status = 404;
                    return;
                  }
                  std::string body = read_file(path);
                  if (name == "index.html") {
                    for (const auto& [key, value] : substitutions_) {
                      auto at = body.find(key);
                      if (at != std::string::npos)
                        body.replace(at, key.size(), value);
                    }
                  }
                  std::string type = name.ends_with(".html") ? "text/html"
                                     : name.ends_with(".js") ? "text/javascript"
                                                             : "application/octet-stream";
                  res.set_content(body, type.c_str());
                  if (name.ends_with(".download"))
                    res.set_header("Content-Disposition", attachment(name));
                });
    if (reports_ != nullptr) {
      server_.Post(R"(/([A-Za-z0-9_-]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     std::string name = req.matches[1];
                     {
                       std::lock_guard<std::mutex> l(reports_->mutex);
                       if (name == "stage")
                         reports_->stages.insert(req.body);
                       else
                         reports_->posted[name] = req.body;
                       reports_->last_post = std::chrono::steady_clock::now();
                     }
                     reports_->posts.notify_all();
                     res.set_content("ok", "text/plain");
                   });
    }
  }
  ~PageServer() {
    server_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  // Binds 127.0.0.1:port (0: any free port); answers the port or -1. A fixed port may still be
  // held by connections of an earlier server winding down, so that is retried for a while.
  int start(int port) {
    int bound = -1;
    for (int attempt = 0; attempt < 150 && bound < 0; ++attempt) {
      bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                        : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
      if (bound < 0 && port != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (bound < 0)
      return -1;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return bound;
  }

private:
  httplib::Server server_;
  std::string dir_;
  Reports* reports_;
  std::map<std::string, std::string> substitutions_;
  std::thread thread_;
};

} // namespace vt::testing
