// The framework commands this shell does not offer: each answers that it is not supported.

#include <string>
#include <vector>

#include "shell/gtk/framework_commands.hpp"

namespace vt::shell::gtk::fw {

// Puts the same rejecting handler under every listed key, replacing any handler the table already
// holds for that key. Which handler a key keeps therefore depends on the order in which the add
// functions run.
void add_unsupported_commands(Table& t) {
  // Built once, on the first call, as a function-local static; every key follows the
  // "plugin:<name>|<command>" form used by the command table.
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
  for (const auto& key : keys) {
    // The handler ignores the app and the arguments and rejects with a text built from the call's
    // own command name, so each key answers with its own name.
    t[key] = [](GtkApp&, Invoke& call) { reject(call, unsupported_text(call.command)); };
  }
}

} // namespace vt::shell::gtk::fw
