// Which tray icon the GTK backend makes for what the desktop offers.

#include <gtest/gtest.h>

#include "shell/gtk/tray_backend_choice.hpp"

namespace vt::shell::gtk {
namespace {

TEST(TrayBackendChoice, XEmbedFirstThenStatusNotifierItemElseNone) {
  struct Case {
    bool xembed, watcher;
    TrayBackend expected;
  };
  const Case cases[] = {
      {true, false, TrayBackend::StatusIcon},
      {false, true, TrayBackend::StatusNotifierItem},
      {true, true, TrayBackend::StatusIcon},
      {false, false, TrayBackend::NoHost},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_tray_backend(c.xembed, c.watcher), c.expected)
        << "xembed " << c.xembed << ", watcher " << c.watcher;
}

} // namespace
} // namespace vt::shell::gtk
