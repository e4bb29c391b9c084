// Shell pieces shared by the backends: the page listeners an emit reaches, managed state.

#include <gtest/gtest.h>

#include "shell/events.hpp"
#include "shell/managed_state.hpp"

namespace vt {
namespace {

// targets matches the event name exactly, with case counting, and when a window label is given it
// keeps only that window's listeners; nullopt means every window. Results come in registration
// order.
TEST(EventRegistry, EmitsReachListenersByEventAndWindow) {
  shell::EventRegistry r;
  auto a = r.listen("tray-verdict", "main", 7);
  auto b = r.listen("tray-verdict", "approval-toast", 1);
  auto c = r.listen("approval-toast-payload", "approval-toast", 2);
  // listen hands out distinct non-zero ids.
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);

  auto all = r.targets("tray-verdict", std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].window_label, "main");
  EXPECT_EQ(all[0].handler, 7u);
  EXPECT_EQ(r.targets("approval-toast-payload", "main").size(), 0u);
  EXPECT_EQ(r.targets("approval-toast-payload", "approval-toast").size(), 1u);
  EXPECT_EQ(r.targets("Tray-verdict", std::nullopt).size(), 0u);

  // unlisten needs both the event and the id to match.
  r.unlisten("approval-toast-payload", a); // wrong event: nothing removed
  EXPECT_EQ(r.targets("tray-verdict", std::nullopt).size(), 2u);
  r.unlisten("tray-verdict", a);
  EXPECT_EQ(r.targets("tray-verdict", std::nullopt).size(), 1u);

  // Forgetting a window drops its listeners under every event at once.
  r.forget_window("approval-toast");
  EXPECT_TRUE(r.targets("tray-verdict", std::nullopt).empty());
  EXPECT_TRUE(r.targets("approval-toast-payload", std::nullopt).empty());
  (void)c;
}

struct Counter {
  int n = 0;
};

TEST(ManagedStatesDeathTest, ATypeIsRegisteredOnceAndLookedUpByType) {
  // The threadsafe style runs each death statement in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::ManagedStates states;
  // emplace returns a reference that get later gives back unchanged.
  auto& c = states.emplace<Counter>(Counter{3});
  EXPECT_EQ(&states.get<Counter>(), &c);
  EXPECT_EQ(states.try_get<int>(), nullptr);
  // A second emplace of a type and a get of an unregistered type both abort; try_get instead
  // answers null.
  EXPECT_DEATH(states.emplace<Counter>(), "managed state registered twice");
  EXPECT_DEATH(states.get<int>(), "managed state not registered");
}

} // namespace
} // namespace vt
