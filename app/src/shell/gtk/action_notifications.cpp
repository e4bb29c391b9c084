// Desktop notifications with buttons, through libnotify; what the user presses comes back on
// the event-loop thread.

#include <libnotify/notify.h>

#include <utility>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/overlay_window.hpp"

namespace vt::shell::gtk {

// Ties one libnotify notification to its tag and press handler; notifications_ keeps it alive by
// shared_ptr, and its raw address is the user data of both signal callbacks.
struct GtkApp::ShownNotification {
  GtkApp* app = nullptr;
  std::string tag;
  NotifyNotification* notification = nullptr;
  NotificationActionHandler on_action;

  ~ShownNotification() {
    if (notification == nullptr)
      return;
    // Disconnecting every handler whose data is this object keeps a later closed or pressed signal
    // from reaching freed memory.
    g_signal_handlers_disconnect_by_data(notification, this);
    notify_notification_clear_actions(notification);
    // This may run inside one of the notification's own callbacks: let go of it afterwards.
    g_idle_add(
        [](gpointer n) -> gboolean {
          g_object_unref(n);
          return G_SOURCE_REMOVE;
        },
        notification);
  }

  static void pressed(NotifyNotification*, char* action, gpointer data) {
    auto* self = static_cast<ShownNotification*>(data);
    // The handler may replace or withdraw this very notification.
    NotificationActionHandler handler = self->on_action;
    if (handler)
      handler(*self->app, action != nullptr ? action : "");
  }

  static void closed(NotifyNotification*, gpointer data) {
    auto* self = static_cast<ShownNotification*>(data);
    auto& all = self->app->notifications_;
    // A tag that was withdrawn and shown again maps to a new object, so a late closed signal from
    // the old notification must not erase the new entry.
    if (auto it = all.find(self->tag); it != all.end() && it->second.get() == self)
      all.erase(it); // destroys self
  }
};

bool GtkApp::shows_unfocused_on_top() {
  bool can = true;
  (void)main_.run_and_wait(
      [&] { can = display_shows_unfocused_on_top(gdk_display_get_default()); });
  return can;
}

Status GtkApp::show_notification(ActionNotification n, NotificationActionHandler on_action) {
  if (!options_.notification || !notify_is_initted())
    return err(std::string("the notification component is not registered"));
  std::optional<Status> out;
  Status hop = main_.run_and_wait([&] {
    std::shared_ptr<ShownNotification> shown;
    // An existing tag reuses its object: text is updated and old buttons are cleared before the
    // new ones are added below.
    if (auto it = notifications_.find(n.tag); it != notifications_.end()) {
      // Updated in place: the desktop replaces the one it shows.
      shown = it->second;
      notify_notification_update(shown->notification, n.title.c_str(),
                                 n.body.empty() ? nullptr : n.body.c_str(), nullptr);
      notify_notification_clear_actions(shown->notification);
    } else {
      shown = std::make_shared<ShownNotification>();
      shown->app = this;
      shown->tag = n.tag;
      shown->notification = notify_notification_new(
          n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(), nullptr);
      g_signal_connect(shown->notification, "closed", G_CALLBACK(&ShownNotification::closed),
                       shown.get());
    }
    // The handler is replaced on updates too, so presses from then on go to the newest handler.
    shown->on_action = std::move(on_action);
    for (const auto& [id, label] : n.actions)
      notify_notification_add_action(shown->notification, id.c_str(), label.c_str(),
                                     &ShownNotification::pressed, shown.get(), nullptr);
    GError* error = nullptr;
    // On failure the tag's entry is erased, which also drops an updated notification that had been
    // shown before.
    if (!notify_notification_show(shown->notification, &error)) {
      std::string text = error != nullptr ? error->message : "the notification could not be shown";
      if (error != nullptr)
        g_error_free(error);
      notifications_.erase(n.tag);
      out.emplace(err(std::move(text)));
      return;
    }
    notifications_[n.tag] = shown;
    out.emplace();
  });
  // out is only set when the lambda ran, so it is read only after the hop succeeded.
  if (!hop)
    return err(std::move(hop).error());
  return std::move(*out);
}

void GtkApp::withdraw_notification(std::string_view tag) {
  (void)main_.run_and_wait([&] {
    auto it = notifications_.find(tag);
    if (it == notifications_.end())
      return;
    // gone keeps the object alive through the close call; when the lambda ends, its destructor
    // disconnects the callbacks, so the closed signal that follows reaches nothing.
    std::shared_ptr<ShownNotification> gone = it->second;
    notifications_.erase(it);
    notify_notification_close(gone->notification, nullptr);
  });
}

} // namespace vt::shell::gtk
