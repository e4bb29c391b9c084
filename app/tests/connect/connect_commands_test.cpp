// The two connect commands through the dispatcher against the fake service: the recipe
// fetched with the resolved origin and user token, applied to real files, and the errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "service_fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

class ConnectCommands : public testing::ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "vt-connect-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    seed_user();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void seed_recipe(const std::string &recipe_json) {
    svc.seed(std::string(R"({"recipes":{")") + kIdentity + R"(":)" + recipe_json + "}}");
  }
  std::string recipe_for(const std::string &config_path) {
    return R"({"profile_id":"prf_1","server_name":"vantrel","note":"n","entry":{"url":"u"},)"
           R"("clients":[{"id":"c1","label":"Client","config_path":)" +
           json::write_value(json::Value(config_path)) +
           R"(,"merge_key":"mcpServers","server_name":"vantrel","format":"json"}]})";
  }
  std::string args() const { return "{" + origin_member() + R"(,"userToken":" ut-1 "})"; }

  fs::path dir;
};

TEST_F(ConnectCommands, RecipeIsFetchedWithTheTrimmedToken) {
  const std::string recipe = recipe_for("/x/settings.json");
  seed_recipe(recipe);
  auto got = call("connect_recipe_cmd", args());
  EXPECT_EQ(json::parse(got.resolved()).value(), json::parse(recipe).value());
  const auto log = seen();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/v1/user/connect/recipe");
  EXPECT_EQ(log[0].authorization, "Bearer ut-1");
}

TEST_F(ConnectCommands, ApplyWritesThenFindsTheEntryRegistered) {
  const std::string file = (dir / "deep/er/settings.json").string();
  seed_recipe(recipe_for(file));
  EXPECT_EQ(call("connect_apply_cmd", args()).resolved(),
            R"([{"client_id":"c1","config_path":")" + file + R"(","status":"written"}])");
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text,
            "{\n  \"mcpServers\": {\n    \"vantrel\": {\n      \"url\": \"u\"\n    }\n  }\n}");

  // Blank arguments fall back to the stored origin and token.
  app::SessionPack pack;
  pack.origin = svc.origin() + "/";
  pack.user_token = kUserToken;
  store_session(pack);
  EXPECT_EQ(call("connect_apply_cmd", R"({"origin":" ","userToken":""})").resolved(),
            R"([{"client_id":"c1","config_path":")" + file +
                R"(","status":"already_registered"}])");
}

TEST_F(ConnectCommands, ErrorsAreTheirTextsUnprefixed) {
  // Nothing to fall back to: the origin is reported first, then the token.
  EXPECT_EQ(call("connect_apply_cmd", "{}").rejected(), "no host origin; enroll first");
  EXPECT_EQ(call("connect_recipe_cmd", "{" + origin_member() + "}").rejected(),
            "no user-plane token; sign in again");
  EXPECT_TRUE(seen().empty());

  EXPECT_EQ(call("connect_apply_cmd", "{" + origin_member() + R"(,"userToken":"nope"})").rejected(),
            "unauthorized");
  seed_recipe(R"({"profile_id":"p","server_name":"s","clients":[]})");
  EXPECT_EQ(call("connect_recipe_cmd", args()).rejected(),
            "decode: missing field `entry` at line 1 column 49");
  seed_recipe(recipe_for(" "));
  EXPECT_EQ(call("connect_apply_cmd", args()).rejected(), "path refused: empty config path");
}

} // namespace
} // namespace vt
