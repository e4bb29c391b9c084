/*
 * Starts and stops desktop programs for the GTK tray tests and queries the session bus about them.
 * Program launches a command without reaping it, so its own waitpid calls can tell when it has
 * ended and can end it with a signal. The free functions open the session bus for each query and
 * make blocking calls. Each call waits at most kCallMs; a missing bus, service or reply yields
 * nothing or an empty result rather than an error. item_listed builds on watcher_property to check
 * whether this process's item is among the watcher's registered items.
 */
#include "desktop_programs.hpp"

#include <csignal>
#include <string>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt::shell::gtk {

namespace {

// Timeout in milliseconds for every bus call in this file, so a service that is absent or stuck
// makes a query fail after two seconds instead of hanging the test.
constexpr int kCallMs = 2000;

// Calls a method of the bus daemon itself; answers nullptr when there is no session bus, the call
// fails or the reply is not of `type`, otherwise a reply the caller must unref.
GVariant* ask_bus(const char* method, GVariant* args, const char* type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

} // namespace

// The gchar pointers point into the strings of `argv`, which outlive the spawn call below; the
// list ends with nullptr as g_spawn_async requires.
Program::Program(std::vector<std::string> argv) {
  std::vector<gchar*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  // The child is not reaped by GLib, so ended() and stop() can collect it with waitpid; its output
  // is discarded.
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                           G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  // A failed start leaves pid_ at 0, so started() is false and ended() and stop() do nothing.
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &pid_, nullptr))
    pid_ = 0;
}

// Polls without blocking; once the child is collected pid_ becomes 0, so a later stop() neither
// signals nor waits.
bool Program::ended() {
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
    pid_ = 0;
  return pid_ <= 0;
}

void Program::stop(int signal) {
  if (pid_ <= 0)
    return;
  kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

// Reads the property through org.freedesktop.DBus.Properties.Get and unwraps the (v) reply, so a
// string list prints as GVariant text such as ['a', 'b'].
std::optional<std::string> watcher_property(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr)
    return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// A name matches when its first prefix.size() characters equal `prefix`; a shorter name gives a
// shorter substring and so never matches.
std::vector<std::string> bus_names(const std::string& prefix) {
  std::vector<std::string> out;
  GVariant* reply = ask_bus("ListNames", nullptr, "(as)");
  if (reply == nullptr)
    return out;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name))
    if (std::string_view(name).substr(0, prefix.size()) == prefix)
      out.emplace_back(name);
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return out;
}

// An unowned name makes the call fail, which answers an empty string, the same as having no bus.
std::string name_owner(const std::string& name) {
  GVariant* reply = ask_bus("GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
  if (reply == nullptr)
    return "";
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// For process 1234 this looks for "org.kde.StatusNotifierItem-1234-" anywhere in the printed list;
// with no watcher the property is empty and the answer is false.
bool item_listed() {
  std::string ours = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  return watcher_property("RegisteredStatusNotifierItems").value_or("").find(ours) !=
         std::string::npos;
}

} // namespace vt::shell::gtk
