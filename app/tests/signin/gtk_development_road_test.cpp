// The development road: the repository's development page (tests/frontend) in the real GTK
// window, against the fake service started with the seed scripts/run gives it, with the test
// browser as the system browser. The test presses the page's buttons in order (sign in, list,
// approve, push to the tray, show in the toast, clear) and checks what reached the service,
// the tray and the toast. Runs under Xvfb.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "fake_service.hpp"
#include "keychain/keychain.hpp"
#include "memory_store_fixture.hpp"
#include "page_server.hpp"
#include "replaced_opener_app.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/app_state.hpp"
#include "signin/signin_commands.hpp"
#include "test_browser.hpp"
#include "tray/tray_values.hpp"
#include "wait_scale.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

constexpr int kFrontendPort = 1421;
// A hang guard, stretched by the runner's factor.
const std::chrono::milliseconds kDeadline = vt::test::scaled(std::chrono::seconds(90));

const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* m = v.find(key);
  return m ? *m : none;
}

std::string text(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::write_value(v);
}

struct RunState {
  shell::App* app = nullptr;
  testing::Reports* reports = nullptr;
  std::string driver;
  std::chrono::steady_clock::time_point started;
  bool timed_out = false;
};

gboolean drive(gpointer data) {
  auto& run = *static_cast<RunState*>(data);
  if (!run.reports->report("report").empty()) {
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  if (std::chrono::steady_clock::now() - run.started > kDeadline) {
    run.timed_out = true;
    app::oauth_cancel_cmd(run.app->state<app::AppState>());
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  // Until the driver runs in the loaded page (it starts only once).
  if (!run.reports->reached("driving")) {
    if (auto main = run.app->window("main"))
      static_cast<shell::gtk::GtkShellWindow*>(main.get())->evaluate(run.driver);
  }
  return G_SOURCE_CONTINUE;
}

class GtkDevelopmentRoad : public testing::MemoryStoreTest {
protected:
  void TearDown() override { browser.join(); }

  json::Value fake_state() {
    auto v = json::parse(svc.state());
    EXPECT_TRUE(v.ok());
    return v ? std::move(v).value() : json::Value();
  }

  test::FakeService svc{test::FakeService::Options{
      .seed_file = std::string(VANTREL_SOURCE_DIR) + "/tests/fake_service/dev_seed.json"}};
  testing::TestBrowser browser;
};

TEST_F(GtkDevelopmentRoad, SignInListApproveTrayToastAndClearFromTheDevelopmentPage) {
  testing::Reports reports;
  testing::PageServer frontend(std::string(VANTREL_SOURCE_DIR) + "/tests/frontend", &reports);
  ASSERT_EQ(frontend.start(kFrontendPort), kFrontendPort) << "127.0.0.1:1421 is taken";
  auto context = config::app_context(config::FrontendAssets{});
  ASSERT_TRUE(context.ok());
  tray::TRAY_PENDING_COUNT.store(0);

  RunState run;
  run.reports = &reports;
  run.driver = "window.__roadService = " + json::write_value(json::Value(svc.origin())) + ";\n" +
               testing::read_file(std::string(SIGNIN_TEST_PAGES) + "/road_driver.js");
  std::shared_ptr<shell::App> commands_app;
  std::optional<toast::ApprovalToastPayload> shown;
  auto builder = shell::gtk::make_gtk_builder();
  builder->add_opener();
  builder->add_notification();
  builder->manage<app::AppState>();
  builder->manage<toast::ApprovalToastState>();
  builder->setup([&run](shell::App& app) -> Status {
    run.app = &app;
    run.started = std::chrono::steady_clock::now();
    g_timeout_add(200, drive, &run);
    return {};
  });
  builder->invoke_handler([this, &commands_app, &shown](shell::Invoke& call) {
    if (!commands_app)
      commands_app =
          std::make_shared<testing::ReplacedOpenerApp>(call.app, [this](std::string_view url) {
            browser.open(std::string(url));
            return Status{};
          });
    call.app = commands_app;
    const bool answered = app::invoke_handler(call);
    if (call.command == "approval_toast_show") {
      auto stored = call.app->state<toast::ApprovalToastState>().payload.lock();
      if (stored->has_value())
        shown = (*stored)->clone();
    }
    return answered;
  });
  auto code = builder->run(std::move(context).value());
  commands_app.reset();
  browser.join();

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_FALSE(run.timed_out)
      << "the page did not finish the road within 90 s (times the runner's factor)";
  const std::string report = reports.report("report");
  SCOPED_TRACE(report);
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(member(*parsed, "failure").is_null());

  // The broker signed the development user in and the device was enrolled under the seeded id.
  EXPECT_EQ(browser.broker_status(), 302);
  const json::Value fake = fake_state();
  const json::Value& device = member(member(fake, "devices"), "dev-workstation");
  EXPECT_EQ(text(member(device, "identity_id")), "dev-user");
  EXPECT_EQ(text(member(device, "device_label")), "development machine");

  // One verdict, signed by that device (the service checked it) and accepted; the grant and
  // the remembered policy the page asked for went with it.
  const auto& verdicts = member(fake, "verdicts");
  ASSERT_TRUE(verdicts.is_array());
  ASSERT_EQ(verdicts.as_array().size(), 1u);
  const json::Value& verdict = verdicts.as_array()[0];
  EXPECT_EQ(text(member(verdict, "request_id")), "req-read-1");
  EXPECT_EQ(text(member(verdict, "decision")), "approved");
  EXPECT_EQ(text(member(verdict, "device_id")), "dev-workstation");
  EXPECT_EQ(text(member(verdict, "nonce")), "nonce-read-1");
  EXPECT_FALSE(text(member(verdict, "signature")).empty());
  const json::Value& grants = member(fake, "grants");
  const json::Value& policies = member(member(fake, "policies"), "dev-user");
  const json::Value& left = member(member(fake, "pending"), "dev-workstation");
  ASSERT_TRUE(grants.is_array() && policies.is_array() && left.is_array());
  EXPECT_EQ(grants.as_array().size(), 1u);
  EXPECT_EQ(policies.as_array().size(), 1u);
  EXPECT_EQ(left.as_array().size(), 2u);
  std::string acknowledged;
  ASSERT_TRUE(member(*parsed, "log").is_array());
  for (const auto& line : member(*parsed, "log").as_array())
    if (text(line).rfind("submit_verdict_cmd -> ", 0) == 0)
      acknowledged = text(line);
  EXPECT_EQ(acknowledged,
            R"(submit_verdict_cmd -> {"request_id":"req-read-1","status":"accepted (quiet 15m )"
            "armed \u00b7 remembered durable policy)\",\"decision\":\"approved\"}");

  // The tray holds the two requests left, the toast the first of them.
  EXPECT_EQ(tray::TRAY_PENDING_COUNT.load(), 2u);
  auto items = tray::copy_pending_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].request_id, "req-write-2");
  EXPECT_EQ(items[0].risk, "WRITE");
  EXPECT_EQ(items[0].nonce, "nonce-write-2");
  EXPECT_EQ(items[1].risk, "DESTRUCTIVE");
  ASSERT_TRUE(shown);
  EXPECT_EQ(text(member(shown->item, "request_id")), "req-write-2");
  EXPECT_EQ(shown->device_id, "dev-workstation");
  EXPECT_EQ(shown->extra_count, 1u);

  // And the session is gone from the credential store.
  EXPECT_FALSE(stored(keychain::ACTIVE_SESSION_SLOT));
}

} // namespace
} // namespace vt
