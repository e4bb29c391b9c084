// The "app", "event", "path", "opener", "notification" and "resources" framework commands,
// and the groups this shell does not offer.

#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "config/access.hpp"
#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/path_commands.hpp"

namespace vt::shell::gtk::fw {

namespace {

// Reads "event" with arg, then rejects it if valid_name refuses it, as it would "my event" for its
// space. Callers stop on nullopt because the call has already been answered.
std::optional<std::string> event_arg(Invoke &call) {
  auto event = arg<std::string>(call, "event");
  if (!event)
    return std::nullopt;
  if (!valid_name(*event)) {
    reject(call, bad_arg(call, "event",
                         "event names may only hold alphanumeric characters, `-`, `/`, `:` "
                         "and `_`"));
    return std::nullopt;
  }
  return event;
}

void answer_text(Invoke &call, const Result<std::string> &r) {
  if (r)
    resolve(call, json::Value(*r));
  else
    reject(call, r.error());
}

// Uses the runtime version calls of both libraries, so the text, of the form "GTK a.b.c, WebKitGTK
// x.y.z", names the libraries loaded at run time rather than the headers compiled against.
std::string toolkit_version() {
  return "GTK " + std::to_string(gtk_get_major_version()) + "." +
         std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version()) +
         ", WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// Shows `paths` in the file manager: the desktop's FileManager1 service selects them; without
// it the folder of the first one is opened.
Status reveal(GtkApp &app, const std::vector<std::string> &paths) {
  std::vector<std::string> uris;
  for (const auto &p : paths) {
    std::error_code ec;
    // Each path must be absolute and exist. The first path that fails ends the call with an error
    // and nothing is shown; a relative "docs/a.txt" is refused even if it exists.
    if (p.empty() || p.front() != '/' || !std::filesystem::exists(p, ec))
      return err("path `" + p + "` does not exist");
    gchar *uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri == nullptr)
      return err("path `" + p + "` cannot be shown");
    uris.emplace_back(uri);
    g_free(uri);
  }
  // Reached only when the list itself is empty, such as "paths": [].
  if (uris.empty())
    return err(std::string("no path to reveal"));
  // A null bus, meaning no session bus could be reached, skips straight to the folder fallback.
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto &u : uris)
      g_variant_builder_add(&list, "s", u.c_str());
    // ShowItems receives the URI list and an empty startup id. The call blocks for up to 5000 ms,
    // and any failure, such as no service or a timeout, falls through to the fallback.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &list, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The bus reference is released whether or not the call succeeded.
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  // The fallback opens only the first path's parent folder. For "/home/u/a.txt" and "/tmp/b", the
  // default handler opens "/home/u" alone.
  std::string parent = std::filesystem::path(paths.front()).parent_path().string();
  gchar *folder = g_filename_to_uri(parent.c_str(), nullptr, nullptr);
  std::string folder_uri = folder != nullptr ? folder : "";
  g_free(folder);
  return app.open_url(folder_uri);
}

} // namespace

// Registers the "plugin:app|" commands. The first three answer straight from the loaded
// configuration.
void add_app_commands(Table &t) {
  const std::string p = "plugin:app|";
  t[p + "version"] = [](GtkApp &app, Invoke &call) {
    resolve(call, json::Value(app.context().config.version));
  };
  t[p + "name"] = [](GtkApp &app, Invoke &call) {
    resolve(call, json::Value(app.context().config.product_name));
  };
  t[p + "identifier"] = [](GtkApp &app, Invoke &call) {
    resolve(call, json::Value(app.context().config.identifier));
  };
  // The application runs from a build, not from an installer package.
  t[p + "bundle_type"] = [](GtkApp &, Invoke &call) { resolve(call, json::Value()); };
  // Answered as a constant true, without looking at the application.
  t[p + "supports_multiple_windows"] = [](GtkApp &, Invoke &call) {
    resolve(call, json::Value(true));
  };
  // The command name is taken from config::kFrameworkVersionCommand rather than written here. The
  // answer is the text from toolkit_version().
  t[p + std::string(config::kFrameworkVersionCommand)] = [](GtkApp &, Invoke &call) {
    resolve(call, json::Value(toolkit_version()));
  };
  // Application-level events (such as a back button) do not exist on the desktop; a listener
  // is accepted and removed, and never called.
  t[p + "register_listener"] = [](GtkApp &, Invoke &call) {
    // Both arguments are still checked, so a malformed call gets the usual rejection. The && stops
    // at the first failure, which has already rejected the call, and nothing is stored.
    if (event_arg(call) && arg<std::uint32_t>(call, "handler"))
      resolve(call, json::Value());
  };
  t[p + "remove_listener"] = [](GtkApp &, Invoke &call) {
    // The "channelId" is validated but matched against nothing, since no listener was ever kept.
    if (event_arg(call) && arg<std::uint32_t>(call, "channelId"))
      resolve(call, json::Value());
  };
}

// The listen command binds a handler to the caller's window label and answers the new id, which
// unlisten later takes as eventId. Both emit and emit_to send a missing payload as null.
void add_event_commands(Table &t) {
  const std::string p = "plugin:event|";
  t[p + "listen"] = [](GtkApp &app, Invoke &call) {
    auto event = event_arg(call);
    if (!event)
      return;
    auto handler = arg<std::uint32_t>(call, "handler");
    if (!handler)
      return;
    std::uint32_t id = app.events().listen(*event, call.window_label, *handler);
    resolve(call, json::Value(id));
  };
  t[p + "unlisten"] = [](GtkApp &app, Invoke &call) {
    auto event = event_arg(call);
    if (!event)
      return;
    auto id = arg<std::uint32_t>(call, "eventId");
    if (!id)
      return;
    app.events().unlisten(*event, *id);
    resolve(call, json::Value());
  };
  t[p + "emit"] = [](GtkApp &app, Invoke &call) {
    auto event = event_arg(call);
    if (!event)
      return;
    const json::Value *payload = member(call, "payload");
    answer_status(call, app.emit(*event, payload != nullptr ? *payload : json::Value()));
  };
  t[p + "emit_to"] = [](GtkApp &app, Invoke &call) {
    // The target is read before the event, so a call missing both is rejected for "target".
    auto target = value_arg(call, "target");
    if (!target)
      return;
    auto event = event_arg(call);
    if (!event)
      return;
    const json::Value *payload = member(call, "payload");
    json::Value body = payload != nullptr ? *payload : json::Value();
    // Both "main" and {kind: "WebviewWindow", label: "main"} go to window "main", and {kind:
    // "Any"} broadcasts. An object with a label but no kind is rejected.
    if (target->is_string()) {
      answer_status(call, app.emit_to(target->as_string(), *event, body));
      return;
    }
    const json::Value *kind = target->find("kind");
    const json::Value *label = target->find("label");
    if (kind != nullptr && kind->is_string() && kind->as_string() == "Any") {
      answer_status(call, app.emit(*event, body));
      return;
    }
    if (kind != nullptr && kind->is_string() && label != nullptr && label->is_string()) {
      answer_status(call, app.emit_to(label->as_string(), *event, body));
      return;
    }
    reject(call, bad_arg(call, "target", "expected a window label or {kind, label}"));
  };
}

// Most path commands are pure string work in paths::. The exceptions are resolve, which needs the
// working directory, and resolve_directory, which needs the user's directories for the configured
// identifier.
void add_path_commands(Table &t) {
  const std::string p = "plugin:path|";
  t[p + "normalize"] = [](GtkApp &, Invoke &call) {
    if (auto path = arg<std::string>(call, "path"))
      resolve(call, json::Value(paths::normalize(*path)));
  };
  t[p + "join"] = [](GtkApp &, Invoke &call) {
    if (auto parts = arg<std::vector<std::string>>(call, "paths"))
      resolve(call, json::Value(paths::join(*parts)));
  };
  t[p + "resolve"] = [](GtkApp &, Invoke &call) {
    auto parts = arg<std::vector<std::string>>(call, "paths");
    if (!parts)
      return;
    std::error_code ec;
    // If the working directory cannot be read, resolution starts from "/" instead of failing.
    std::string cwd = std::filesystem::current_path(ec).string();
    resolve(call, json::Value(paths::resolve(ec ? "/" : cwd, *parts)));
  };
  t[p + "dirname"] = [](GtkApp &, Invoke &call) {
    if (auto path = arg<std::string>(call, "path"))
      answer_text(call, paths::dirname(*path));
  };
  t[p + "extname"] = [](GtkApp &, Invoke &call) {
    if (auto path = arg<std::string>(call, "path"))
      answer_text(call, paths::extname(*path));
  };
  t[p + "basename"] = [](GtkApp &, Invoke &call) {
    auto path = arg<std::string>(call, "path");
    if (!path)
      return;
    // The outer optional says the read succeeded, and the inner one says whether an ext was given.
    // With none, no suffix is passed to basename.
    auto ext = arg<std::optional<std::string>>(call, "ext");
    if (!ext)
      return;
    std::optional<std::string_view> suffix;
    if (*ext)
      suffix = **ext;
    answer_text(call, paths::basename(*path, suffix));
  };
  t[p + "is_absolute"] = [](GtkApp &, Invoke &call) {
    if (auto path = arg<std::string>(call, "path"))
      resolve(call, json::Value(paths::is_absolute(*path)));
  };
  t[p + "resolve_directory"] = [](GtkApp &app, Invoke &call) {
    // The numeric directory kind is interpreted only by paths::resolve_directory, and an optional
    // path goes with it as the leaf. The user directories are looked up again on every call.
    auto directory = arg<std::uint32_t>(call, "directory");
    if (!directory)
      return;
    auto path = arg<std::optional<std::string>>(call, "path");
    if (!path)
      return;
    std::optional<std::string_view> leaf;
    if (*path)
      leaf = **path;
    answer_text(
        call, paths::resolve_directory(*directory, leaf,
                                       paths::current_user_dirs(app.context().config.identifier)));
  };
}

// Registers the opener, notification and resources commands.
void add_component_commands(Table &t) {
  t["plugin:opener|open_url"] = [](GtkApp &app, Invoke &call) {
    auto url = arg<std::string>(call, "url");
    if (!url)
      return;
    auto with = arg<std::optional<std::string>>(call, "with");
    if (!with)
      return;
    // Any "with" value is refused before the access check, so only the system's default handler is
    // ever used.
    if (*with) {
      reject(call, "opening with a named program is not supported by this shell");
      return;
    }
    if (!config::opener_allows_url(app.context().authority, *url)) {
      reject(call, "Not allowed to open url " + *url);
      return;
    }
    answer_status(call, app.open_url(*url));
  };
  t["plugin:opener|reveal_item_in_dir"] = [](GtkApp &app, Invoke &call) {
    std::vector<std::string> list;
    // "paths" is used whenever that member is present, and a wrong type is rejected by arg.
    // Otherwise a single "path" is read, so {"path": "/a"} and {"paths": ["/a"]} reveal the same
    // item.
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

  auto show = [](GtkApp &app, Invoke &call) {
    auto options = value_arg(call, "options");
    if (!options)
      return;
    // A missing or non-text body or icon becomes an empty string, which notify then passes to
    // libnotify as null.
    auto text = [&](std::string_view key) {
      const json::Value *v = options->find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    const json::Value *title = options->find("title");
    // Only the title is required, and it must be text; {"title": 3} is rejected.
    if (title == nullptr || !title->is_string()) {
      reject(call, bad_arg(call, "options", "a notification needs a text `title`"));
      return;
    }
    answer_status(call, app.notify(title->as_string(), text("body"), text("icon")));
  };
  // The same handler serves both command names.
  t["plugin:notification|notify"] = show;
  t["plugin:notification|show"] = show;
  // Desktop notifications need no permission here.
  t["plugin:notification|is_permission_granted"] = [](GtkApp &, Invoke &call) {
    resolve(call, json::Value(true));
  };
  // Every permission query answers "granted", consistent with is_permission_granted.
  for (const char *name : {"request_permission", "permission_state", "check_permissions"}) {
    t[std::string("plugin:notification|") + name] = [](GtkApp &, Invoke &call) {
      resolve(call, json::Value("granted"));
    };
  }

  // No command of this shell hands out resource ids.
  t["plugin:resources|close"] = [](GtkApp &, Invoke &call) {
    // Every rid is rejected as invalid, but a malformed rid still gets the argument error first.
    if (auto rid = arg<std::uint32_t>(call, "rid"))
      reject(call, "resource id " + std::to_string(*rid) + " is invalid");
  };
}

// Each listed command exists in the table only to be rejected with unsupported_text, as in
// "plugin:tray|new is not supported by this shell". Without an entry, invoke would report it as
// unhandled instead.
void add_unsupported_commands(Table &t) {
  static const std::vector<std::string> keys = {
      // image
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      // menu
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      // tray
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id",
      "plugin:tray|set_icon", "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
      // mobile-only window queries
      "plugin:window|activity_name", "plugin:window|scene_identifier",
      // notification features of the mobile platforms
      "plugin:notification|batch", "plugin:notification|cancel",
      "plugin:notification|create_channel", "plugin:notification|delete_channel",
      "plugin:notification|get_active", "plugin:notification|get_pending",
      "plugin:notification|list_channels", "plugin:notification|register_action_types",
      "plugin:notification|register_listener", "plugin:notification|remove_active"};
  // Assigning through t[key] replaces any handler an earlier group stored under the same key. The
  // GtkFrameworkCommands constructor runs this group last.
  for (const auto &key : keys) {
    t[key] = [](GtkApp &, Invoke &call) { reject(call, unsupported_text(call.command)); };
  }
}

} // namespace vt::shell::gtk::fw
