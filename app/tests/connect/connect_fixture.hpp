#pragma once
// The folder a connect test writes its configuration files into: made fresh for each test
// under the system's temporary folder and removed with everything in it afterwards. `Base` is
// the fixture the test needs besides (a plain test, or one with the fake service).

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

template <class Base = ::testing::Test> class TempFolderTest : public Base {
protected:
  void SetUp() override {
    Base::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-connect-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    Base::TearDown();
  }
  // The path of `name` inside the folder, as text.
  std::string path(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
};

} // namespace vt::testing
