#pragma once
// Tray icons of the GTK backend. Where a StatusNotifierWatcher reports a host that is on the
// bus, a StatusNotifierItem: the host shows the menu and sends no button events. Else, where an
// XEmbed tray host runs, a GtkStatusIcon: it reports the clicks the tray's handlers expect
// (button, press or release, double click). Else, with only a watcher, the item waits for a
// host. With neither the tray exists, keeps its tooltip and menu, and nothing shows it.
// Internal to the GTK backend.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace vt::shell::gtk {

class GtkApp;

class TrayIcons {
public:
  // Creates the icon on the event-loop thread. The icon lives until clear().
  Result<std::shared_ptr<Tray>> create(GtkApp& app, TraySettings settings);
  // A handle of the icon `id`, or nullptr; no hop to the event-loop thread.
  std::shared_ptr<Tray> find(GtkApp& app, std::string_view id);
  // Removes every icon; on the event-loop thread, at shutdown.
  void clear();

  struct Entry;

private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
};

} // namespace vt::shell::gtk
