/*
 * Publishes a StatusNotifierItem tray icon on the session bus and tracks whether a host is drawing
 * it. The constructor exports the item object and a dbusmenu server, subscribes to watcher signals
 * and host name changes, and lists the existing names; it then owns a per-tray bus name and
 * watches the watcher. register_item goes ahead only once the name is owned and a watcher is
 * known, so whichever of those callbacks comes second completes the pair. Every call to the
 * watcher carries the watcher generation current when it was sent, and replies for an earlier
 * watcher are discarded. Host names, the watcher's answers and property reads all end in
 * update_shown, which reports only changes of shown_by_host() through the handlers.
 */
#include "shell/gtk/sni_tray.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include "shell/gtk/tray_backend_choice.hpp"

namespace vt::shell::gtk {

namespace {

// Object path of the exported item; signals are emitted from it and hosts read its properties
// there.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Path of the dbusmenu server, given to hosts through the Menu property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Timeout of every outgoing call; a call that times out takes the same failure path as any other
// error.
constexpr int kCallTimeoutMs = 5000;
// A watcher that has just taken its name may not have its object up yet: a failed
// registration is sent again after a back-off, doubling up to a cap, a bounded number of
// times; the watcher's next host signal or a new watcher starts over.
constexpr unsigned kFirstRetryMs = 200;
constexpr unsigned kLongestRetryMs = 3200;
constexpr unsigned kMaxRetries = 6;

// Introspection data for the exported object: method calls go to on_method_call and property reads
// to on_get_property, and no property is writable.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once; the info lives for the process.
  static GDBusInterfaceInfo* info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The node holds exactly this one interface; its reference is taken before the node is
    // released, so the interface outlives it.
    GDBusInterfaceInfo* i = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return i;
  }();
  return info;
}

// The pixmap hosts draw: ARGB32 in network byte order, from RGBA rows.
GVariant* pixmaps_of(const std::optional<Image>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Any other input, such as no icon, a zero or oversized side, or a buffer that is not width x
  // height x 4 bytes, yields an empty array, so hosts get no pixmap.
  if (icon && icon->width > 0 && icon->height > 0 && icon->width <= 65536 &&
      icon->height <= 65536 && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    std::vector<std::uint8_t> argb(icon->rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      // Each pixel moves its alpha to the front: RGBA bytes 10, 20, 30, 255 become 255, 10, 20,
      // 30.
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guint8));
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  // The sunk reference is the tray's own; it is kept in pixmaps_ and released by the destructor.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// A new floating empty array on each call, consumed by the variant or reply it is put into.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// dbusmenu labels mark an access key with "_"; our texts have none.
std::string menu_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Doubling keeps an underscore literal: "save_all" is sent as "save__all".
    if (c == '_')
      out += '_';
    out += c;
  }
  return out;
}

// Closure data of one menu entry, deleted by the destroy notify when the entry's signal connection
// goes away with the entry; handlers points into the owning tray.
struct Choice {
  SniTray::Handlers* handlers;
  std::string id;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  // Copies: the handler may replace the menu, and this entry with it.
  auto* choice = static_cast<Choice*>(data);
  std::function<void(const std::string&)> handler = choice->handlers->on_choose;
  std::string id = choice->id;
  if (handler)
    handler(id);
}

void add_items(DbusmenuMenuitem* parent, const std::vector<MenuItem>& items,
               SniTray::Handlers* handlers) {
  for (const MenuItem& item : items) {
    DbusmenuMenuitem* node = dbusmenu_menuitem_new();
    switch (item.kind) {
    case MenuItem::Kind::Separator:
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
      break;
    case MenuItem::Kind::Entry:
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_LABEL,
                                     menu_label(item.text).c_str());
      g_signal_connect_data(
          node, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
          new Choice{handlers, item.id},
          [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
      break;
    case MenuItem::Kind::Submenu:
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_LABEL,
                                     menu_label(item.text).c_str());
      dbusmenu_menuitem_property_set(node, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      add_items(node, item.children, handlers);
      break;
    }
    // Separators get no enabled flag; entries and submenus carry item.enabled.
    if (item.kind != MenuItem::Kind::Separator)
      dbusmenu_menuitem_property_set_bool(node, DBUSMENU_MENUITEM_PROP_ENABLED,
                                          item.enabled ? TRUE : FALSE);
    // The parent takes its own reference, so dropping the local one leaves the parent owning the
    // node.
    dbusmenu_menuitem_child_append(parent, node);
    g_object_unref(node);
  }
}

// Ends a call to the watcher: its reply in `reply` (null when it failed); false when the call
// was cancelled, which happens only once the tray is gone.
bool finish_call(GObject* bus, GAsyncResult* result, GVariant*& reply) {
  GError* error = nullptr;
  // reply is null on any error; the error itself is discarded, and only cancellation stops the
  // caller.
  reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  return !cancelled;
}

} // namespace

// One call to the watcher in flight: the answer belongs to the watcher of `generation`.
struct SniTray::Call {
  // Dereferenced only after finish_call reports no cancellation, because the destructor cancels
  // every pending call first.
  SniTray* self;
  unsigned generation;
};

SniTray::SniTray(std::string id, std::string title, const std::optional<Image>& icon,
                 Handlers handlers)
    : id_(std::move(id)), title_(std::move(title)), handlers_(std::move(handlers)),
      pixmaps_(pixmaps_of(icon)) {
  static std::atomic<unsigned> count{0};
  // A process-wide counter keeps names apart when one process makes several trays: the second tray
  // of process 1234 takes "org.kde.StatusNotifierItem-1234-2".
  bus_name_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  menu_ = dbusmenu_server_new(kMenuPath);
  // The menu server exists with an empty root even when no bus is reached, so set_menu works
  // either way.
  set_menu({});
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the tray stays inert: no ids are taken, and the destructor skips the bus
  // teardown.
  if (bus_ == nullptr)
    return;
  cancellable_ = g_cancellable_new();
  // No property setter, matching the read-only properties.
  static const GDBusInterfaceVTable vtable = {
      &SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
  // Exported before the name is owned, so a watcher that reads the item after registration finds
  // the object.
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &vtable, this,
                                                 nullptr, nullptr);
  // Subscribed before the watcher and the hosts are looked for, so no change falls between.
  signal_id_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherInterface, nullptr,
                                                  kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &SniTray::on_watcher_signal, this, nullptr);
  // The hosts' names, org.kde.StatusNotifierHost-*, lie in the org.kde namespace.
  names_id_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", "org.kde", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
      &SniTray::on_name_owner_changed, this, nullptr);
  // Seeds hosts_ with the hosts already on the bus; later arrivals come through
  // on_name_owner_changed.
  g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
                         &SniTray::on_names_listed, this);
  // on_name_acquired runs once the name is owned; losing the name has no callback.
  owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &SniTray::on_name_acquired, nullptr, this, nullptr);
  // If the watcher already owns its name, on_watcher_appeared follows from the main loop.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &SniTray::on_watcher_appeared,
                                             &SniTray::on_watcher_vanished, this, nullptr);
}

SniTray::~SniTray() {
  if (bus_ != nullptr) {
    // Cancelled first, so pending replies see cancellation and return before touching the freed
    // tray.
    g_cancellable_cancel(cancellable_);
    stop_retrying();
    g_bus_unwatch_name(watch_id_);
    g_bus_unown_name(owner_id_);
    g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
    g_dbus_connection_signal_unsubscribe(bus_, names_id_);
    // Zero means the object could not be registered.
    if (object_id_ != 0)
      g_dbus_connection_unregister_object(bus_, object_id_);
    g_object_unref(cancellable_);
    g_object_unref(bus_);
  }
  // The menu and pixmaps exist whether or not a bus was reached.
  g_object_unref(menu_);
  g_variant_unref(pixmaps_);
}

void SniTray::set_title(const std::string& title) {
  // Unchanged text emits nothing.
  if (title == title_)
    return;
  title_ = title;
  if (bus_ == nullptr)
    return;
  // Both Title and ToolTip carry title_, so hosts are told to re-read both.
  for (const char* signal : {"NewTitle", "NewToolTip"})
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                  nullptr);
}

void SniTray::set_menu(const std::vector<MenuItem>& items) {
  // A whole new tree is built each time; every entry's Choice points at handlers_, whose address
  // stays fixed while the tray lives.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  add_items(root, items, &handlers_);
  // The server tells clients of the new layout; the old tree goes with its last reference.
  dbusmenu_server_set_root(menu_, root);
  g_object_unref(root);
}

void SniTray::register_item() {
  // Needs the bus name, a watcher, and no registration already in flight; whichever of
  // on_name_acquired and on_watcher_appeared comes second gets past this check.
  if (!name_owned_ || watcher_.empty() || registering_)
    return;
  stop_retrying();
  registering_ = true;
  // Only a property read after this registration tells of a host that draws the item (the item
  // is not registered now, so not shown either).
  read_ = false;
  // The Call records the generation, so a reply that arrives after the watcher was replaced is
  // discarded.
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
                         &SniTray::on_registered, new Call{this, generation_});
}

void SniTray::retry_later() {
  // At most kMaxRetries attempts and one pending timer.
  if (retries_ >= kMaxRetries || retry_source_ != 0)
    return;
  // 200 shifted by retries gives 200, 400, 800 and 1600, then 3200 for the fifth and sixth; after
  // the sixth nothing is scheduled until the counter is reset.
  unsigned delay = std::min(kFirstRetryMs << retries_, kLongestRetryMs);
  ++retries_;
  retry_source_ = g_timeout_add(delay, &SniTray::on_retry, this);
}

void SniTray::stop_retrying() {
  if (retry_source_ != 0)
    g_source_remove(retry_source_);
  retry_source_ = 0;
}

gboolean SniTray::on_retry(gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // Cleared before register_item, so a failing attempt may arm the next timer.
  tray->retry_source_ = 0;
  tray->register_item();
  return G_SOURCE_REMOVE;
}

void SniTray::ask_host_state() {
  if (watcher_.empty())
    return;
  // Reads the watcher's IsStatusNotifierHostRegistered property; the reply lands in on_host_state.
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_, &SniTray::on_host_state, new Call{this, generation_});
}

void SniTray::update_shown() {
  bool now = shown_by_host();
  // Handlers hear only changes: a value equal to the last reported one is dropped.
  if (now == shown_)
    return;
  shown_ = now;
  if (handlers_.on_shown_by_host)
    handlers_.on_shown_by_host(now);
}

void SniTray::note_read() {
  // Only the first read after a registration counts; register_item clears read_ again.
  if (read_)
    return;
  read_ = true;
  update_shown();
}

void SniTray::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->name_owned_ = true;
  tray->register_item();
}

void SniTray::on_watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->watcher_ = owner;
  // A new owner is a new watcher: the old watcher's state is dropped, a bumped generation voids
  // its pending replies, and registration and the host query start over with a full retry budget.
  ++tray->generation_;
  tray->registered_ = false;
  tray->registering_ = false;
  tray->host_registered_ = false;
  tray->retries_ = 0;
  tray->register_item();
  tray->ask_host_state();
  tray->update_shown();
}

void SniTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->watcher_.clear();
  ++tray->generation_;
  tray->registered_ = false;
  tray->registering_ = false;
  tray->host_registered_ = false;
  // No registration is tried until a watcher returns; retries_ is reset then.
  tray->stop_retrying();
  tray->update_shown();
}

void SniTray::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  // Owning the Call frees it on every path, including cancellation.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GVariant* reply = nullptr;
  if (!finish_call(bus, result, reply))
    return;
  SniTray* tray = call->self;
  // A reply for an earlier watcher changes nothing, though the reply is still released.
  if (call->generation == tray->generation_) {
    tray->registering_ = false;
    tray->registered_ = reply != nullptr;
    if (tray->registered_) {
      tray->retries_ = 0;
      // A watcher too new to take the item could not answer for its host either.
      tray->ask_host_state();
    } else {
      tray->retry_later();
    }
    tray->update_shown();
  }
  if (reply != nullptr)
    g_variant_unref(reply);
}

void SniTray::on_names_listed(GObject* bus, GAsyncResult* result, gpointer self) {
  GVariant* reply = nullptr;
  // A failed listing leaves hosts_ as it was.
  if (!finish_call(bus, result, reply) || reply == nullptr)
    return;
  auto* tray = static_cast<SniTray*>(self);
  // The bus sends its signals and this reply in order: the list holds every change so far.
  tray->hosts_.clear();
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  // "&s" borrows each string from the reply without copying; only names that pass
  // is_status_notifier_host_name are kept.
  while (g_variant_iter_next(names, "&s", &name))
    if (is_status_notifier_host_name(name))
      tray->hosts_.insert(name);
  g_variant_iter_free(names);
  g_variant_unref(reply);
  tray->update_shown();
}

void SniTray::on_name_owner_changed(GDBusConnection*, const char*, const char*, const char*,
                                    const char*, GVariant* args, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(args, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (!is_status_notifier_host_name(name))
    return;
  // An empty new owner means the name left the bus.
  if (*new_owner == '\0') {
    tray->hosts_.erase(name);
  } else {
    tray->hosts_.insert(name);
    // A host that comes back may find a watcher that stopped claiming one in silence.
    tray->ask_host_state();
  }
  tray->update_shown();
}

void SniTray::on_host_state(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GVariant* reply = nullptr;
  if (!finish_call(bus, result, reply))
    return;
  SniTray* tray = call->self;
  bool registered = false;
  // A failed read counts as no host registered.
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value of any type other than boolean also counts as false.
    registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (call->generation == tray->generation_) {
    tray->host_registered_ = registered;
    tray->update_shown();
  }
}

void SniTray::on_watcher_signal(GDBusConnection*, const char* sender, const char*, const char*,
                                const char* member, GVariant*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // Signals from any other sender are ignored; watcher_ holds the owner's unique name, which is
  // what arrives as the sender.
  if (sender == nullptr || tray->watcher_ != sender)
    return;
  if (std::strcmp(member, "StatusNotifierHostRegistered") == 0) {
    tray->host_registered_ = true;
    // A host appearing gives registration another chance: if the item is not yet registered, the
    // retry budget is reset and registration is tried again at once.
    if (!tray->registered_) {
      tray->retries_ = 0;
      tray->register_item();
    }
    tray->update_shown();
  } else if (std::strcmp(member, "StatusNotifierHostUnregistered") == 0) {
    // Another host may still be there: the watcher knows.
    tray->ask_host_state();
  }
}

void SniTray::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
  // Every method gets an empty reply before any action, whatever the method.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The host opens the menu itself; ContextMenu, SecondaryActivate and Scroll ask nothing of
  // us. ProvideXdgActivationToken is taken and unused: an X11 window needs no token to show.
  auto* tray = static_cast<SniTray*>(self);
  // Only Activate reaches the application.
  if (std::strcmp(method, "Activate") == 0 && tray->handlers_.on_activate)
    tray->handlers_.on_activate();
}

GVariant* SniTray::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // What a host needs to draw the item; a menu read is not that sign, as a bar refreshes a
  // menu it built for an earlier registration.
  tray->note_read();
  auto is = [&](const char* n) { return std::strcmp(name, n) == 0; };
  if (is("Category"))
    return g_variant_new_string("ApplicationStatus");
  if (is("Id"))
    return g_variant_new_string(tray->id_.c_str());
  if (is("Title"))
    return g_variant_new_string(tray->title_.c_str());
  if (is("Status"))
    return g_variant_new_string("Active");
  if (is("WindowId"))
    return g_variant_new_int32(0);
  // An extra reference on the stored array; GDBus takes the returned reference.
  if (is("IconPixmap"))
    return g_variant_ref(tray->pixmaps_);
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap"))
    return no_pixmaps();
  // Tooltip fields in order: an empty icon name, no pixmaps, title_ as the title, and an empty
  // description.
  if (is("ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tray->title_.c_str(), "");
  if (is("ItemIsMenu"))
    return g_variant_new_boolean(FALSE);
  if (is("Menu"))
    return g_variant_new_object_path(kMenuPath);
  // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName: none.
  return g_variant_new_string("");
}

} // namespace vt::shell::gtk
