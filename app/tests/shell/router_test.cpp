// The shell's entry point for calls: the access check in front of the dispatcher and of the
// framework's commands, with the application context of this build.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "approvals/local_confirm.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/headless/headless_shell.hpp"
#include "json/reader.hpp"

namespace vt {
namespace {

using shell::Answer;
using shell::InvokeBody;
using shell::headless::HeadlessApp;
using shell::headless::HeadlessBuilder;

// Records the framework commands that reach it; knows only "plugin:window|set_size".
struct RecordingFramework : shell::FrameworkCommands {
  std::vector<std::string> calls;
  bool invoke(shell::Invoke& call) override {
    if (call.command != "plugin:window|set_size")
      return false;
    calls.push_back(call.window_label + " " + call.command);
    call.responder.resolve("null");
    return true;
  }
};

std::string rejection(const std::shared_ptr<shell::headless::AnswerSlot>& slot) {
  auto a = slot->answer();
  if (!a)
    return "<no answer>";
  if (a->kind != Answer::Kind::Rejected)
    return "<resolved " + a->json_text + ">";
  return a->error.is_string() ? a->error.as_string() : "<not a string>";
}

class RouterTest : public ::testing::Test {
protected:
  void SetUp() override {
    builder.invoke_handler(app::invoke_handler);
    builder.set_framework_commands(framework);
    auto ctx = config::app_context(config::FrontendAssets{});
    ASSERT_TRUE(ctx.ok());
    auto ran = builder.run(std::move(ctx).value());
    ASSERT_TRUE(ran.ok());
  }

  std::shared_ptr<HeadlessApp> app() { return builder.app(); }

  HeadlessBuilder builder;
  std::shared_ptr<RecordingFramework> framework = std::make_shared<RecordingFramework>();
};

TEST_F(RouterTest, LocalPagesReachTheDispatcherFromEitherWindow) {
  EXPECT_EQ(app()->local_origin(), "http://127.0.0.1:1421");
  for (const char* window : {"main", "approval-toast"}) {
    auto slot =
        app()->invoke("local_biometric_confirm", InvokeBody::json(R"({"reason":"r"})"), window);
    EXPECT_EQ(rejection(slot), app::kBiometricUnavailable) << window;
  }
  auto unknown = app()->invoke("no_such_command", InvokeBody::json("{}"));
  EXPECT_EQ(rejection(unknown), "Command no_such_command not found");
}

TEST_F(RouterTest, RemotePagesAreRefusedApplicationCommands) {
  // Only the exact local origin is local: anything that extends or shortens it, names the
  // same host another way or changes the scheme or its case is a remote page.
  const char* const origins[] = {"https://evil.example",
                                 "http://127.0.0.1:1422",
                                 "http://localhost:1421",
                                 "null",
                                 "",
                                 "http://127.0.0.1:14210",
                                 "http://127.0.0.1:142",
                                 "http://127.0.0.1:1421/",
                                 "http://127.0.0.1:1421/index.html",
                                 "http://127.0.0.1:1421.evil.example",
                                 "http://127.0.0.1:1421@evil.example",
                                 "http://127.0.0.1",
                                 "http://127.0.0.1:",
                                 "http://127.0.0.1:01421",
                                 "http://localhost",
                                 "HTTP://127.0.0.1:1421",
                                 "http://127.0.0.1:1421 ",
                                 " http://127.0.0.1:1421",
                                 "https://127.0.0.1:1421",
                                 "ws://127.0.0.1:1421",
                                 "http://[::1]:1421",
                                 "http://127.0.0.2:1421",
                                 "127.0.0.1:1421"};
  for (const char* origin : origins) {
    auto slot = app()->invoke("local_biometric_confirm", InvokeBody::json(R"({"reason":"r"})"),
                              "main", std::string(origin));
    EXPECT_EQ(rejection(slot), "Command local_biometric_confirm not allowed by ACL") << origin;
  }
}

TEST_F(RouterTest, FrameworkCommandsNeedAGrantForTheWindowAndPage) {
  EXPECT_EQ(
      app()->invoke("plugin:window|set_size", InvokeBody::json("{}"), "main")->answer()->json_text,
      "null");
  EXPECT_EQ(app()
                ->invoke("plugin:window|set_size", InvokeBody::json("{}"), "approval-toast")
                ->answer()
                ->json_text,
            "null");
  EXPECT_EQ(framework->calls, (std::vector<std::string>{"main plugin:window|set_size",
                                                        "approval-toast plugin:window|set_size"}));

  EXPECT_EQ(rejection(app()->invoke("plugin:window|set_size", InvokeBody::json("{}"), "other")),
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(rejection(app()->invoke("plugin:window|set_size", InvokeBody::json("{}"), "main",
                                    std::string("https://evil.example"))),
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(rejection(app()->invoke("plugin:window|set_title", InvokeBody::json("{}"), "main")),
            "Command plugin:window|set_title not allowed by ACL");
  // Admitted, but the framework stand-in does not know it.
  EXPECT_EQ(rejection(app()->invoke("plugin:window|show", InvokeBody::json("{}"), "main")),
            "Command plugin:window|show not found");
  EXPECT_EQ(framework->calls.size(), 2u);
}

TEST_F(RouterTest, BodiesAreParsedOrPassedAsBytes) {
  auto bad = app()->invoke("local_biometric_confirm", InvokeBody::json(R"({"reason":)"));
  EXPECT_EQ(rejection(bad), json::parse(R"({"reason":)").error());

  auto raw = app()->invoke("tray_set_pending_count", InvokeBody::binary({'{', '}'}));
  EXPECT_EQ(rejection(raw), "invalid args `count` for command `tray_set_pending_count`: command "
                            "tray_set_pending_count expected a value for key count but the IPC "
                            "call used a bytes payload");
}

} // namespace
} // namespace vt
