// The commands of the framework's components: the URL opener, notifications and resources.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "config/access.hpp"
#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace vt::shell::gtk::fw {

namespace {

// Shows `paths` in the file manager: the desktop's FileManager1 service selects them; without
// it the folder of the first one is opened.
Status reveal(GtkApp& app, const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    std::error_code ec;
    // Only absolute paths that exist pass; with the error_code, an unreadable path makes exists
    // answer false instead of throwing.
    if (p.empty() || p.front() != '/' || !std::filesystem::exists(p, ec))
      return err("path `" + p + "` does not exist");
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri == nullptr)
      return err("path `" + p + "` cannot be shown");
    uris.emplace_back(uri);
    g_free(uri);
  }
  // Reached only when paths is an empty list.
  if (uris.empty())
    return err(std::string("no path to reveal"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& u : uris)
      g_variant_builder_add(&list, "s", u.c_str());
    // ShowItems gets the file URIs and an empty startup id, and is waited on for at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &list, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    // No bus or a null reply (no such service, an error or a timeout) falls through to opening the
    // folder.
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  std::string parent = std::filesystem::path(paths.front()).parent_path().string();
  gchar* folder = g_filename_to_uri(parent.c_str(), nullptr, nullptr);
  // If that conversion fails, open_url gets the empty text.
  std::string folder_uri = folder != nullptr ? folder : "";
  g_free(folder);
  return app.open_url(folder_uri);
}

} // namespace

void add_component_commands(Table& t) {
  t["plugin:opener|open_url"] = [](GtkApp& app, Invoke& call) {
    auto url = arg<std::string>(call, "url");
    // A failed argument read ends the handler with no answer given here.
    if (!url)
      return;
    auto with = arg<std::optional<std::string>>(call, "with");
    if (!with)
      return;
    // A present inner value names a program, which this shell refuses; null or absent opens with
    // the default handler.
    if (*with) {
      reject(call, "opening with a named program is not supported by this shell");
      return;
    }
    // The context's authority decides which URLs may be opened, before anything is handed to the
    // system.
    if (!config::opener_allows_url(app.context().authority, *url)) {
      reject(call, "Not allowed to open url " + *url);
      return;
    }
    answer_status(call, app.open_url(*url));
  };
  t["plugin:opener|reveal_item_in_dir"] = [](GtkApp& app, Invoke& call) {
    std::vector<std::string> list;
    // When "paths" is present it is used and "path" is not read.
    if (member(call, "paths") != nullptr) {
      auto paths = arg<std::vector<std::string>>(call, "paths");
      if (!paths)
        return;
      list = std::move(*paths);
    } else {
      auto path = arg<std::string>(call, "path");
      if (!path)
        return;
      list.push_back(std::move(*path));
    }
    answer_status(call, reveal(app, list));
  };

  auto show = [](GtkApp& app, Invoke& call) {
    auto options = value_arg(call, "options");
    if (!options)
      return;
    // A missing or non-text body or icon becomes the empty text; only title is required.
    auto text = [&](std::string_view key) {
      const json::Value* v = options->find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    const json::Value* title = options->find("title");
    if (title == nullptr || !title->is_string()) {
      reject(call, bad_arg(call, "options", "a notification needs a text `title`"));
      return;
    }
    answer_status(call, app.notify(title->as_string(), text("body"), text("icon")));
  };
  // Both command names share the same handler.
  t["plugin:notification|notify"] = show;
  t["plugin:notification|show"] = show;
  // Desktop notifications need no permission here.
  t["plugin:notification|is_permission_granted"] = [](GtkApp&, Invoke& call) {
    resolve(call, json::Value(true));
  };
  // Every permission query answers "granted", matching is_permission_granted above.
  for (const char* name : {"request_permission", "permission_state", "check_permissions"}) {
    t[std::string("plugin:notification|") + name] = [](GtkApp&, Invoke& call) {
      resolve(call, json::Value("granted"));
    };
  }

  // No command of this shell hands out resource ids.
  t["plugin:resources|close"] = [](GtkApp&, Invoke& call) {
    // Since no id is ever handed out, any readable rid is rejected as invalid.
    if (auto rid = arg<std::uint32_t>(call, "rid"))
      reject(call, "resource id " + std::to_string(*rid) + " is invalid");
  };
}

} // namespace vt::shell::gtk::fw
