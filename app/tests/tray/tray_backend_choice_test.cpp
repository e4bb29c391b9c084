// Which tray icon the GTK backend makes for what the desktop offers.

#include <gtest/gtest.h>

#include "shell/gtk/tray_backend_choice.hpp"

namespace vt::shell::gtk {
namespace {

TEST(TrayBackendChoice, AHostOnTheBusFirstThenXEmbedThenAWatcherElseNone) {
  struct Case {
    bool xembed, watcher, host;
    TrayBackend expected;
  };
  const Case cases[] = {
      // Plasma's xembedsniproxy or LXQt's tray plugin beside a host that shows the item.
      {true, true, true, TrayBackend::StatusNotifierItem},
      {false, true, true, TrayBackend::StatusNotifierItem},
      // A watcher with no host of its own name: GNOME's extension, kded5 without plasmashell.
      {true, true, false, TrayBackend::StatusIcon},
      {false, true, false, TrayBackend::StatusNotifierItem},
      {true, false, false, TrayBackend::StatusIcon},
      {false, false, false, TrayBackend::NoHost},
      // A host's name with no watcher to hold the item.
      {true, false, true, TrayBackend::StatusIcon},
      {false, false, true, TrayBackend::NoHost},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_tray_backend(c.xembed, {c.watcher, c.host}), c.expected)
        << "xembed " << c.xembed << ", watcher " << c.watcher << ", host " << c.host;
}

TEST(TrayBackendChoice, HostNamesAreThoseWithTheHostPrefix) {
  EXPECT_TRUE(is_status_notifier_host_name("org.kde.StatusNotifierHost-4005"));
  EXPECT_TRUE(is_status_notifier_host_name("org.kde.StatusNotifierHost-18261-1"));
  EXPECT_FALSE(is_status_notifier_host_name("org.kde.StatusNotifierHost-"));
  EXPECT_FALSE(is_status_notifier_host_name("org.kde.StatusNotifierHost"));
  EXPECT_FALSE(is_status_notifier_host_name("org.kde.StatusNotifierWatcher"));
  EXPECT_FALSE(is_status_notifier_host_name("org.kde.StatusNotifierItem-12-1"));
  EXPECT_FALSE(is_status_notifier_host_name("x.org.kde.StatusNotifierHost-1"));
}

} // namespace
} // namespace vt::shell::gtk
