// The two connect commands through the dispatcher against the fake service: the recipe
// fetched with the resolved origin and user token, applied to real files, and the errors.

#include <gtest/gtest.h>

#include <string>

#include "connect_fixture.hpp"
#include "service_fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

// Adds a temporary folder to the fake-service fixture. SetUp sets up the base first, so the folder
// and service exist before the user is seeded.
class ConnectCommands : public testing::TempFolderTest<testing::ServiceTest> {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    seed_user();
  }
  // Seeds the recipe under the "recipes" object, keyed by kIdentity.
  void seed_recipe(const std::string& recipe_json) {
    svc.seed(std::string(R"({"recipes":{")") + kIdentity + R"(":)" + recipe_json + "}}");
  }
  // Builds a recipe with one json-format client. The config path goes through the JSON writer so
  // any character in it is quoted correctly.
  std::string recipe_for(const std::string& config_path) {
    return R"({"profile_id":"prf_1","server_name":"vantrel","note":"n","entry":{"url":"u"},)"
           R"("clients":[{"id":"c1","label":"Client","config_path":)" +
           json::write_value(json::Value(config_path)) +
           R"(,"merge_key":"mcpServers","server_name":"vantrel","format":"json"}]})";
  }
  // The token is padded with spaces to check that the command trims it before use.
  std::string args() const { return "{" + origin_member() + R"(,"userToken":" ut-1 "})"; }
};

TEST_F(ConnectCommands, RecipeIsFetchedWithTheTrimmedToken) {
  const std::string recipe = recipe_for("/x/settings.json");
  seed_recipe(recipe);
  auto got = call("connect_recipe_cmd", args());
  // Compares parsed values, so key order and spacing in the reply do not matter.
  EXPECT_EQ(json::parse(got.resolved()).value(), json::parse(recipe).value());
  const auto log = seen();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/v1/user/connect/recipe");
  // The service must see the trimmed token as a bearer credential.
  EXPECT_EQ(log[0].authorization, "Bearer ut-1");
}

TEST_F(ConnectCommands, ApplyWritesThenFindsTheEntryRegistered) {
  const std::string file = path("deep/er/settings.json");
  seed_recipe(recipe_for(file));
  EXPECT_EQ(call("connect_apply_cmd", args()).resolved(),
            R"([{"client_id":"c1","config_path":")" + file + R"(","status":"written"}])");
  EXPECT_EQ(testing::read_bytes(file),
            "{\n  \"mcpServers\": {\n    \"vantrel\": {\n      \"url\": \"u\"\n    }\n  }\n}");

  // Blank arguments fall back to the stored origin and token.
  app::SessionPack pack;
  pack.origin = svc.origin() + "/";
  pack.user_token = kUserToken;
  store_session(pack);
  // The second apply finds the entry that the first apply wrote.
  EXPECT_EQ(call("connect_apply_cmd", R"({"origin":" ","userToken":""})").resolved(),
            R"([{"client_id":"c1","config_path":")" + file +
                R"(","status":"already_registered"}])");
}

TEST_F(ConnectCommands, ErrorsAreTheirTextsUnprefixed) {
  // Nothing to fall back to: the origin is reported first, then the token.
  EXPECT_EQ(call("connect_apply_cmd", "{}").rejected(), "no host origin; enroll first");
  EXPECT_EQ(call("connect_recipe_cmd", "{" + origin_member() + "}").rejected(),
            "no user-plane token; sign in again");
  // Neither argument error sends any request to the service.
  EXPECT_TRUE(seen().empty());

  // A token the service does not know is rejected with the service's text.
  EXPECT_EQ(call("connect_apply_cmd", "{" + origin_member() + R"(,"userToken":"nope"})").rejected(),
            "unauthorized");
  seed_recipe(R"({"profile_id":"p","server_name":"s","clients":[]})");
  // In this compact recipe text, column 49 is the closing brace, where the decoder finds that
  // entry is missing.
  EXPECT_EQ(call("connect_recipe_cmd", args()).rejected(),
            "decode: missing field `entry` at line 1 column 49");
  seed_recipe(recipe_for(" "));
  // A path that is only whitespace is refused, with no "connect" prefix on the error text.
  EXPECT_EQ(call("connect_apply_cmd", args()).rejected(), "path refused: empty config path");
}

} // namespace
} // namespace vt
