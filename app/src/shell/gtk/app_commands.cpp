// The "app" framework commands: the product's identity and the toolkit's version.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/access.hpp"
#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace vt::shell::gtk::fw {

namespace {

std::string toolkit_version() {
  return "GTK " + std::to_string(gtk_get_major_version()) + "." +
         std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version()) +
         ", WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

} // namespace

void add_app_commands(Table& t) {
  const std::string p = "plugin:app|";
  t[p + "version"] = [](GtkApp& app, Invoke& call) {
    resolve(call, json::Value(app.context().config.version));
  };
  t[p + "name"] = [](GtkApp& app, Invoke& call) {
    resolve(call, json::Value(app.context().config.product_name));
  };
  t[p + "identifier"] = [](GtkApp& app, Invoke& call) {
    resolve(call, json::Value(app.context().config.identifier));
  };
  // The application runs from a build, not from an installer package.
  t[p + "bundle_type"] = [](GtkApp&, Invoke& call) { resolve(call, json::Value()); };
  t[p + "supports_multiple_windows"] = [](GtkApp&, Invoke& call) {
    resolve(call, json::Value(true));
  };
  t[p + std::string(config::kFrameworkVersionCommand)] = [](GtkApp&, Invoke& call) {
    resolve(call, json::Value(toolkit_version()));
  };
  // Application-level events (such as a back button) do not exist on the desktop; a listener
  // is accepted and removed, and never called.
  t[p + "register_listener"] = [](GtkApp&, Invoke& call) {
    if (event_arg(call) && arg<std::uint32_t>(call, "handler"))
      resolve(call, json::Value());
  };
  t[p + "remove_listener"] = [](GtkApp&, Invoke& call) {
    if (event_arg(call) && arg<std::uint32_t>(call, "channelId"))
      resolve(call, json::Value());
  };
}

} // namespace vt::shell::gtk::fw
