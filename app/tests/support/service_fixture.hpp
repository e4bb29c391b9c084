#pragma once
// A fixture for commands that talk to the service: the fake service on 127.0.0.1, a fresh
// in-memory credential store and session cache, a headless application with the sign-in
// state for dispatched calls, and helpers to store a session and read what the fake received.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/device_key.hpp"
#include "dispatch_calls.hpp"
#include "fake_service.hpp"
#include "keychain/keychain.hpp"
#include "memory_store_fixture.hpp"
#include "session/session_cache.hpp"
#include "session/session_pack.hpp"
#include "shell/headless/headless_shell.hpp"
#include "signin/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::testing {

// One request as the fake service logged it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::string body;
};

class ServiceTest : public MemoryStoreTest {
protected:
  static constexpr const char* kIdentity = "idn_1";
  static constexpr const char* kUserToken = "ut-1";
  static constexpr const char* kDeviceId = "dev_1";
  static constexpr const char* kDeviceToken = "dt-1";

  void SetUp() override {
    MemoryStoreTest::SetUp();
    app->managed_states().emplace<app::AppState>();
  }

  // Stores the pack as the active session, for the cache to load on first use.
  void store_session(const app::SessionPack& pack) {
    auto text = app::encode_session_pack(pack);
    ASSERT_TRUE(text.ok()) << text.error();
    put(keychain::ACTIVE_SESSION_SLOT, *text);
  }

  // Makes the next command load the session from the store again.
  static void reset_cache() { app::reset_session_cache_for_testing(); }

  // A signed-in user at the fake: its identity and user token.
  void seed_user() {
    svc.seed(std::string(R"({"users":{")") + kIdentity +
             R"(":{"display_name":"Ada","primary_email":"ada@example.test"}},"user_tokens":{")" +
             kUserToken + R"(":")" + kIdentity + R"("}})");
  }

  // An enrolled device: a key made by our code, its public key registered with the fake
  // (`device_extra` adds members to the fake's device record), and the whole session stored.
  void enroll(const std::string& device_extra = "") {
    seed_user();
    crypto::DeviceKey key = crypto::generate_device_key();
    public_key_spki = crypto::encode_public_key_spki(key);
    svc.seed(std::string(R"({"devices":{")") + kDeviceId + R"(":{"device_token":")" + kDeviceToken +
             R"(","identity_id":")" + kIdentity + R"(","public_key_spki_b64":")" + public_key_spki +
             "\"" + device_extra + "}}}");
    app::SessionPack pack;
    pack.device_key_b64 = crypto::encode_device_key(key);
    pack.device_token = kDeviceToken;
    pack.user_token = kUserToken;
    pack.origin = svc.origin();
    store_session(pack);
  }

  // Every request the fake received since the last clear, in order.
  std::vector<SeenRequest> seen() {
    std::vector<SeenRequest> out;
    auto log = json::parse(svc.requests());
    EXPECT_TRUE(log.ok());
    if (!log)
      return out;
    for (const json::Value& r : log->find("requests")->as_array()) {
      SeenRequest s;
      s.method = r.find("method")->as_string();
      s.path = r.find("path")->as_string();
      if (const json::Value* body = r.find("body"); body != nullptr && body->is_string())
        s.body = body->as_string();
      for (const json::Value& h : r.find("headers")->as_array()) {
        const std::string& name = h.as_array()[0].as_string();
        if (name == "authorization")
          s.authorization = h.as_array()[1].as_string();
        if (name == "content-type")
          s.content_type = h.as_array()[1].as_string();
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  // One section of the fake's state.
  json::Value fake_state(const std::string& section) {
    auto state = json::parse(svc.state());
    EXPECT_TRUE(state.ok());
    const json::Value* v = state ? state->find(section) : nullptr;
    return v != nullptr ? *v : json::Value();
  }

  DispatchedCall call(const std::string& command, const std::string& args_json) {
    return dispatch(app, command, args_json);
  }

  // `"origin":"<the fake's origin>"` for argument objects.
  std::string origin_member() const { return R"("origin":")" + svc.origin() + "\""; }

  test::FakeService svc;
  std::shared_ptr<shell::headless::HeadlessApp> app = shell::headless::HeadlessApp::create();
  std::string public_key_spki;
};

} // namespace vt::testing
