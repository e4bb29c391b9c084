// Inputs the fuzz targets found: a recipe entry nested so deep that the client
// configuration file it would be filed into could not be read back.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "connect/config_file.hpp"
#include "connect/connect.hpp"
#include "records/connect.hpp"
#include "json/pretty.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DeepEntry : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vt-connect-fuzz-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A recipe as the service sends it, read by the recipe reader, with an entry object
  // holding `levels` levels below it.
  records::ConnectRecipe recipe(std::size_t levels, const std::string& config_path) {
    const std::string text =
        R"({"profile_id":"p","server_name":"s","entry":{"a":)" + nested(levels) +
        R"(},"clients":[{"id":"c","label":"l",)"
        R"("config_path":")" +
        config_path + R"(","merge_key":"mcpServers","server_name":"vantrel"}]})";
    auto r = json::from_text<records::ConnectRecipe>(text);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? *r : records::ConnectRecipe{};
  }
  fs::path dir;
};

// The deepest entry the recipe reader accepts ends up one level past what the JSON reader
// reads once it sits under section and server name: the file is refused, not written.
TEST_F(DeepEntry, TooDeepForTheFileIsRefusedAndTheFileIsLeftAlone) {
  const std::string existing = (dir / "existing.json").string();
  const std::string before = R"({"theme":"dark"})";
  std::ofstream(existing) << before;
  const std::string missing = (dir / "sub" / "missing.json").string();

  for (const std::string& path : {existing, missing}) {
    auto rows = app::apply_connect_recipe(recipe(125, path));
    ASSERT_FALSE(rows.ok()) << path;
    EXPECT_EQ(rows.error().display(), "json " + path + ": recursion limit exceeded");
    EXPECT_FALSE(fs::exists(app::temporary_config_path(path))) << path;
  }
  EXPECT_EQ(read_bytes(existing), before);
  EXPECT_FALSE(fs::exists(missing));
}

// One level less is written, and the file reads back as the merged value.
TEST_F(DeepEntry, DeepestReadableEntryIsWrittenAndReadsBack) {
  const std::string path = (dir / "client.json").string();
  auto rows = app::apply_connect_recipe(recipe(124, path));
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  auto back = json::parse(read_bytes(path));
  ASSERT_TRUE(back.ok()) << back.error();
  auto expected = json::parse(R"({"mcpServers":{"vantrel":{"a":)" + nested(124) + "}}}");
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(*back, *expected);

  auto text = app::client_config_text(path, *expected);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, json::write_pretty(*expected));
}

} // namespace
} // namespace vt
