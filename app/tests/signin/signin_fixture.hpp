#pragma once
// The sign-in test fixtures. SignInBase: an in-memory credential store, the fake service and
// the test browser, with what the tests read back from them. SignInTest adds a headless
// application with AppState whose URL opener is the test browser.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch_calls.hpp"
#include "fake_service.hpp"
#include "keychain/keychain.hpp"
#include "memory_store_fixture.hpp"
#include "session/session_pack.hpp"
#include "shell/headless/headless_shell.hpp"
#include "signin/app_state.hpp"
#include "test_browser.hpp"
#include "json/reader.hpp"

namespace vt::testing {

// A member of a JSON object, or null when it is missing (or `v` is no object).
inline const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* m = v.find(key);
  return m ? *m : none;
}

class SignInBase : public MemoryStoreTest {
protected:
  void TearDown() override { browser.join(); }

  // The URL opener the application gets in place of the system browser.
  Status open_in_browser(std::string_view url) {
    if (browser_enabled)
      browser.open(std::string(url));
    return {};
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
    for (const auto& r : log->find("requests")->as_array())
      if (r.find("path")->as_string() == path)
        out.push_back(r);
    return out;
  }

  // The session pack in the credential store's active slot, past the cache.
  std::optional<app::SessionPack> active_pack() {
    auto text = stored(keychain::ACTIVE_SESSION_SLOT);
    if (!text)
      return std::nullopt;
    auto pack = app::decode_session_pack(*text);
    EXPECT_TRUE(pack.ok());
    return pack ? std::optional<app::SessionPack>(*pack) : std::nullopt;
  }

  test::FakeService svc;
  TestBrowser browser;
  bool browser_enabled = true;
};

class SignInTest : public SignInBase {
protected:
  void SetUp() override {
    SignInBase::SetUp();
    app->managed_states().emplace<app::AppState>();
    app->set_open_url_hook([this](std::string_view url) { return open_in_browser(url); });
  }

  app::AppState& state() { return app->state<app::AppState>(); }
  bool has_pending() { return state().oauth_state.lock()->has_value(); }
  std::optional<std::uint16_t> stored_port() { return *state().oauth_port.lock(); }

  // A call answered later (oauth_finish_cmd), waited for.
  static std::optional<shell::Answer> wait(const DispatchedCall& call) {
    return call.slot->wait(std::chrono::seconds(60));
  }
  static std::string resolved_after_wait(const DispatchedCall& call) {
    (void)wait(call);
    return call.resolved();
  }
  static std::string rejected_after_wait(const DispatchedCall& call) {
    (void)wait(call);
    return call.rejected();
  }

  std::shared_ptr<shell::headless::HeadlessApp> app = shell::headless::HeadlessApp::create();
};

} // namespace vt::testing
