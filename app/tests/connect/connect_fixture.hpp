#pragma once
// The folder a connect test writes its configuration files into: made fresh for each test
// under the system's temporary folder and removed with everything in it afterwards; the test
// must leave no descriptor open. `Base` is the fixture the test needs besides (a plain test,
// or one with the fake service).

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

namespace vt::testing {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// How many descriptors the process holds open.
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// What a forked child reported: the text its body returned, whether it ended within the limit,
// and its wait status.
struct ChildReport {
  std::string text;
  bool ended = false;
  int status = 0;
};

// Runs `body` in a forked child (another user's identity, or a call that may never return, stays
// out of the test's own process) and collects the text it returns. A child still running at
// `limit` is killed: a bound far beyond any run, not a measure of speed.
inline ChildReport report_of_child(const std::function<std::string()>& body,
                                   std::chrono::seconds limit = std::chrono::seconds(120)) {
  ChildReport report;
  int out[2];
  if (::pipe(out) != 0) {
    report.text = std::string("pipe: ") + std::strerror(errno);
    return report;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    report.text = std::string("fork: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return report;
  }
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!report.ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0)
      continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0)
      report.text.append(buf, static_cast<std::size_t>(n));
    else
      report.ended = true;
  }
  ::close(out[0]);
  if (!report.ended)
    ::kill(pid, SIGKILL);
  ::waitpid(pid, &report.status, 0);
  return report;
}

template <class Base = ::testing::Test> class TempFolderTest : public Base {
protected:
  void SetUp() override {
    Base::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-connect-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    dir = tmpl;
    descriptors = open_descriptors();
  }
  void TearDown() override {
    // Every file the test's writes opened is closed again, on their error paths too.
    EXPECT_EQ(open_descriptors(), descriptors);
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    Base::TearDown();
  }
  // The path of `name` inside the folder, as text.
  std::string path(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
  std::size_t descriptors = 0;
};

} // namespace vt::testing
