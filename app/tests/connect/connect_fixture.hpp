#pragma once
// The folder a connect test writes its configuration files into: made fresh for each test
// under the system's temporary folder and removed with everything in it afterwards; the test
// must leave no descriptor open. `Base` is the fixture the test needs besides (a plain test,
// or one with the fake service).

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
