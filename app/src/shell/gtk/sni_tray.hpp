#pragma once
// A tray icon as a StatusNotifierItem of our own over GDBus: the item at /StatusNotifierItem
// under a well-known name of this process, registered with the StatusNotifierWatcher (again
// whenever a watcher appears, and after a failed attempt), its menu exported over
// com.canonical.dbusmenu. The host draws the item, opens the menu itself and sends Activate for
// a left click. A host shows the item while the watcher's IsStatusNotifierHostRegistered says
// so (kept current from its signals and its name owner), a host's own bus name is on the bus
// (watchers can claim a host after the last one died), and someone has read one of the item's
// properties since it last registered (a bar can take a watcher over and never draw its items,
// while refreshing the menu of one it drew before). Internal to the GTK backend; on the
// event-loop thread only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/shell.hpp"

typedef struct _DbusmenuServer DbusmenuServer;

namespace vt::shell::gtk {

class SniTray {
public:
  struct Handlers {
    std::function<void()> on_activate;                 // a left click on the item
    std::function<void(const std::string&)> on_choose; // the id of a chosen menu entry
    std::function<void(bool shown)> on_shown_by_host;  // when shown_by_host() changes
  };

  // `title` is the item's Title and its tooltip's title. Without `icon` the item has no
  // pixmap, and hosts show their placeholder. Without a session bus the item stays unseen.
  SniTray(std::string id, std::string title, const std::optional<Image>& icon, Handlers handlers);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Title and tooltip; hosts hear of a change through NewTitle and NewToolTip.
  void set_title(const std::string& title);
  // Replaces the exported menu as a whole.
  void set_menu(const std::vector<MenuItem>& items);
  // Whether the watcher holds the item and tells of a host that shows its items, such a host is
  // on the bus, and a property of the item has been read since it registered.
  bool shown_by_host() const { return registered_ && host_registered_ && !hosts_.empty() && read_; }

  // The well-known name the item is exported under.
  const std::string& bus_name() const { return bus_name_; }

private:
  struct Call;
  static void on_name_acquired(GDBusConnection*, const char*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const char* sender, const char*, const char*,
                                const char* member, GVariant*, gpointer self);
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer self);
  static void on_name_owner_changed(GDBusConnection*, const char*, const char*, const char*,
                                    const char*, GVariant* args, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer call);
  static void on_host_state(GObject* bus, GAsyncResult* result, gpointer call);
  static void on_names_listed(GObject* bus, GAsyncResult* result, gpointer self);
  static gboolean on_retry(gpointer self);

  void register_item();
  void retry_later();
  void stop_retrying();
  void ask_host_state();
  void update_shown();
  void note_read();

  std::string id_;
  std::string title_;
  Handlers handlers_;
  GVariant* pixmaps_ = nullptr; // a(iiay), owned
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  DbusmenuServer* menu_ = nullptr;
  std::string bus_name_;
  unsigned object_id_ = 0, owner_id_ = 0, watch_id_ = 0, signal_id_ = 0, names_id_ = 0;
  bool name_owned_ = false;
  std::set<std::string> hosts_; // the hosts' own bus names that have an owner
  bool registering_ = false;    // a registration is in flight
  unsigned retry_source_ = 0, retries_ = 0;
  std::string watcher_;     // the watcher's unique name while one runs
  unsigned generation_ = 0; // counts watcher changes, so late replies of an old one are dropped
  bool registered_ = false, host_registered_ = false, shown_ = false;
  bool read_ = false; // a property of the item was read since it last registered
};

} // namespace vt::shell::gtk
