#pragma once
// A headless application with AppState, an in-memory credential store, the fake service and
// the test browser as URL opener.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dispatch_calls.hpp"
#include "fake_service.hpp"
#include "lib/app_state.hpp"
#include "memory_store_fixture.hpp"
#include "shell/headless/headless_shell.hpp"
#include "test_browser.hpp"
#include "json/reader.hpp"

namespace vt::testing {

class SignInTest : public MemoryStoreTest {
protected:
  void SetUp() override {
    MemoryStoreTest::SetUp();
    app->managed_states().emplace<app::AppState>();
    app->set_open_url_hook([this](std::string_view url) -> Status {
      if (browser_enabled)
        browser.open(std::string(url));
      return {};
    });
  }
  void TearDown() override { browser.join(); }

  app::AppState &state() { return app->state<app::AppState>(); }
  bool has_pending() { return state().oauth_state.lock()->has_value(); }
  std::optional<std::uint16_t> stored_port() { return *state().oauth_port.lock(); }

  // A call answered later (oauth_finish_cmd), waited for.
  static std::optional<shell::Answer> wait(const DispatchedCall &call) {
    return call.slot->wait(std::chrono::seconds(60));
  }
  static std::string resolved_after_wait(const DispatchedCall &call) {
    (void)wait(call);
    return call.resolved();
  }
  static std::string rejected_after_wait(const DispatchedCall &call) {
    (void)wait(call);
    return call.rejected();
  }

  // The fake's state sections, parsed.
  json::Value fake_state() {
    auto v = json::parse(svc.state());
    EXPECT_TRUE(v.ok());
    return v ? std::move(v).value() : json::Value();
  }
  // The logged requests of one path.
  std::vector<json::Value> requests_to(std::string_view path) {
    std::vector<json::Value> out;
    auto log = json::parse(svc.requests());
    EXPECT_TRUE(log.ok());
    if (!log)
      return out;
    for (const auto &r : log->find("requests")->as_array())
      if (r.find("path")->as_string() == path)
        out.push_back(r);
    return out;
  }

  std::shared_ptr<shell::headless::HeadlessApp> app = shell::headless::HeadlessApp::create();
  test::FakeService svc;
  TestBrowser browser;
  bool browser_enabled = true;
};

} // namespace vt::testing
