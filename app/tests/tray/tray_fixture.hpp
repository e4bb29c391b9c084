#pragma once
// A headless application with a main window, and the process-wide tray values reset.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "headless_events.hpp"
#include "shell/headless/headless_shell.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_values.hpp"
#include "json/reader.hpp"

namespace vt::tray {

// Long enough that a test's refresh thread never wakes up while the tests run.
inline constexpr std::chrono::hours kNoRefresh{24};

inline json::Array parse_array(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok() && v->is_array()) << text;
  return v.ok() && v->is_array() ? v->as_array() : json::Array{};
}

// One pending element as the service lists it.
inline std::string element(std::string_view request_id, std::string_view payload = "{}") {
  return std::string(R"({"request_id":")") + std::string(request_id) + R"(","payload_hash":"h-)" +
         std::string(request_id) + R"(","host_instance":"host",)" + R"("payload":)" +
         std::string(payload) + "}";
}

inline std::string elements(int n, std::string_view prefix = "r") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0)
      out += ",";
    out += element(std::string(prefix) + std::to_string(i));
  }
  return out + "]";
}

class TrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    TRAY_PENDING_COUNT.store(0);
    TRAY_QUIET_AFTER_APPROVE_MINUTES.store(0);
    tray_set_pending_items({});
    TRAY_PENDING_COUNT.store(0);
    set_shown_requests({});
    app = shell::headless::HeadlessApp::create();
  }

  void make_main() {
    shell::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(app->create_window(main).ok());
  }

  std::vector<shell::headless::EmittedEvent> events_named(std::string_view name) const {
    return testing::events_named(*app, name);
  }

  std::shared_ptr<shell::headless::HeadlessApp> app;
};

} // namespace vt::tray
