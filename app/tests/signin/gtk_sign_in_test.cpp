// The browser sign-in driven from a page in the real GTK window: the page on the front-end
// address (127.0.0.1:1421) starts and finishes the sign-in and reads the session status through
// the shell's IPC, with the real dispatcher and application context. The test browser takes the
// URL opener's place; the fake service is the broker and the service; the credential store is
// the in-memory one. Runs under Xvfb.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "crypto/device_key.hpp"
#include "dispatch/dispatcher.hpp"
#include "page_server.hpp"
#include "records/enroll_ui_result.hpp"
#include "replaced_opener_app.hpp"
#include "session/session_cache.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/app_state.hpp"
#include "signin/loopback_listener.hpp"
#include "signin/signin_commands.hpp"
#include "signin_fixture.hpp"
#include "wait_scale.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt {
namespace {

using testing::member;

constexpr int kFrontendPort = 1421;
// A hang guard, stretched by the runner's factor.
const std::chrono::milliseconds kDeadline = vt::test::scaled(std::chrono::seconds(60));

struct RunState {
  shell::App* app = nullptr;
  testing::Reports* reports = nullptr;
  std::chrono::steady_clock::time_point started;
  bool timed_out = false;
  // The sign-in state once the page has reported.
  bool pending_after = true;
  std::optional<std::uint16_t> port_after;
};

gboolean poll_report(gpointer data) {
  auto& run = *static_cast<RunState*>(data);
  auto& state = run.app->state<app::AppState>();
  if (!run.reports->report("report").empty()) {
    run.pending_after = state.oauth_state.lock()->has_value();
    run.port_after = *state.oauth_port.lock();
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  if (std::chrono::steady_clock::now() - run.started > kDeadline) {
    run.timed_out = true;
    app::oauth_cancel_cmd(state); // a finish still waiting for the browser gives up
    run.app->exit(0);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// A text member as it is, anything else as JSON (so a mismatch shows what came).
std::string text(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::write_value(v);
}

class GtkSignIn : public testing::SignInBase {
protected:
  void SetUp() override {
    SignInBase::SetUp();
    svc.seed(R"({"users":{"id1":{"profile_id":"prof-1"}},"broker":{"sign_in_as":"id1"}})");
  }
};

TEST_F(GtkSignIn, APageSignsInThroughTheShellAndTheSessionIsStored) {
  testing::Reports reports;
  testing::PageServer frontend(SIGNIN_TEST_PAGES, &reports, {{"@SERVICE@", svc.origin()}});
  ASSERT_EQ(frontend.start(kFrontendPort), kFrontendPort) << "127.0.0.1:1421 is taken";
  auto context = config::app_context(config::FrontendAssets{});
  ASSERT_TRUE(context.ok());

  RunState run;
  run.reports = &reports;
  std::shared_ptr<shell::App> commands_app;
  auto builder = shell::gtk::make_gtk_builder();
  builder->add_opener();
  builder->add_notification();
  builder->manage<app::AppState>();
  builder->manage<toast::ApprovalToastState>();
  builder->setup([&run](shell::App& app) -> Status {
    run.app = &app;
    run.started = std::chrono::steady_clock::now();
    g_timeout_add(50, poll_report, &run);
    return {};
  });
  // The real dispatcher, handed the application with the test browser as its URL opener.
  builder->invoke_handler([this, &commands_app](shell::Invoke& call) {
    if (!commands_app)
      commands_app = std::make_shared<testing::ReplacedOpenerApp>(
          call.app, [this](std::string_view url) { return open_in_browser(url); });
    call.app = commands_app;
    return app::invoke_handler(call);
  });
  auto code = builder->run(std::move(context).value());
  commands_app.reset();
  browser.join();

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  ASSERT_FALSE(run.timed_out) << "the page did not report within 60 s (times the runner's factor)";
  const std::string report = reports.report("report");
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed.ok()) << report;
  const json::Value& r = parsed.value();
  SCOPED_TRACE(report);
  EXPECT_TRUE(member(r, "failure").is_null());

  // The start answered the authorize address, which the browser followed to the broker and,
  // redirected, to the listener, which showed the signed-in page.
  ASSERT_EQ(text(member(member(r, "start"), "ok")), "true");
  const json::Value& start = member(member(r, "start"), "value");
  const std::string redirect_uri = text(member(start, "redirectUri"));
  EXPECT_EQ(text(member(start, "authorizeUrl")).rfind(svc.origin() + "/oauth/authorize?", 0), 0u);
  EXPECT_EQ(redirect_uri.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(redirect_uri.ends_with("/oauth/callback"));
  EXPECT_EQ(browser.broker_status(), 302);
  EXPECT_EQ(browser.redirect().rfind(redirect_uri + "?", 0), 0u);
  EXPECT_EQ(browser.page(), app::callback_page(true, app::kPageSignedIn));

  // The finish gave the page the enrolment result, device token included.
  ASSERT_EQ(text(member(member(r, "finish"), "ok")), "true");
  auto ui =
      records::EnrollUiResult::deserialize(json::write_value(member(member(r, "finish"), "value")));
  ASSERT_TRUE(ui.ok()) << ui.error();
  EXPECT_EQ(ui->identity_id, "id1");
  EXPECT_EQ(ui->profile_id, "prof-1");
  EXPECT_FALSE(ui->device_token.empty());

  // The session status: the stored details without the token, the broker as origin.
  records::EnrollUiResult details = *ui;
  details.device_token.clear();
  auto expected_session = json::parse(
      R"({"ok":true,"value":{"device":)" + details.serialize() +
      R"(,"has_device_key":true,"has_device_token":true,"has_user_token":true,"origin":")" +
      svc.origin() + R"("}})");
  ASSERT_TRUE(expected_session.ok());
  EXPECT_EQ(json::write_value(member(r, "session")), json::write_value(*expected_session));

  // The sign-in was used up, and neither it nor its port is left in the state.
  EXPECT_EQ(json::write_value(member(r, "again")),
            R"({"error":"no OAuth session in progress; call oauth_start first","ok":false})");
  EXPECT_FALSE(run.pending_after);
  EXPECT_FALSE(run.port_after);
  EXPECT_EQ(requests_to("/oauth/token").size(), 1u);

  // The credential store holds the new pack; its user token is the broker's access token.
  auto pack = active_pack();
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->origin, svc.origin());
  EXPECT_EQ(pack->device_token, ui->device_token);
  ASSERT_TRUE(pack->user_token);
  const json::Value fake = fake_state();
  EXPECT_EQ(text(member(member(fake, "user_tokens"), *pack->user_token)), "id1");
  auto stored_details = records::EnrollUiResult::deserialize(pack->device_meta.value_or(""));
  ASSERT_TRUE(stored_details.ok()) << stored_details.error();
  EXPECT_EQ(stored_details->serialize(), details.serialize());

  // The service holds the device with the public half of the key in the store.
  app::reset_session_cache_for_testing();
  auto key = app::stored_device_key();
  ASSERT_TRUE(key.ok() && key->has_value());
  const json::Value& device = member(member(fake, "devices"), ui->device_id);
  EXPECT_EQ(text(member(device, "public_key_spki_b64")), crypto::encode_public_key_spki(**key));
  EXPECT_EQ(text(member(device, "device_token")), ui->device_token);
  EXPECT_EQ(text(member(device, "device_label")), "Work laptop");
}

} // namespace
} // namespace vt
