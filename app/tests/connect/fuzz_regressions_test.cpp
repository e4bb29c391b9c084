// Inputs the fuzz targets found: a recipe entry nested so deep that the client
// configuration file it would be filed into could not be read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connect/config_file.hpp"
#include "connect/connect.hpp"
#include "connect_fixture.hpp"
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

class DeepEntry : public testing::TempFolderTest<> {
protected:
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
};

// The deepest entry the recipe reader accepts ends up one level past what the JSON reader
// reads once it sits under section and server name: the file is refused, not written.
TEST_F(DeepEntry, TooDeepForTheFileIsRefusedAndTheFileIsLeftAlone) {
  const std::string existing = path("existing.json");
  const std::string before = R"({"theme":"dark"})";
  testing::write_bytes(existing, before);
  const std::string missing = path("sub/missing.json");

  for (const std::string& file : {existing, missing}) {
    auto rows = app::apply_connect_recipe(recipe(125, file));
    ASSERT_FALSE(rows.ok()) << file;
    EXPECT_EQ(rows.error().display(), "json " + file + ": recursion limit exceeded");
    EXPECT_FALSE(fs::exists(app::temporary_config_path(file))) << file;
  }
  EXPECT_EQ(testing::read_bytes(existing), before);
  EXPECT_FALSE(fs::exists(missing));
}

// One level less is written, and the file reads back as the merged value.
TEST_F(DeepEntry, DeepestReadableEntryIsWrittenAndReadsBack) {
  const std::string file = path("client.json");
  auto rows = app::apply_connect_recipe(recipe(124, file));
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  auto back = json::parse(testing::read_bytes(file));
  ASSERT_TRUE(back.ok()) << back.error();
  auto expected = json::parse(R"({"mcpServers":{"vantrel":{"a":)" + nested(124) + "}}}");
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(*back, *expected);

  auto text = app::client_config_text(file, *expected);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, json::write_pretty(*expected));
}

} // namespace
} // namespace vt
