// Tray icons as GtkStatusIcon with its menu as GtkMenu, or as StatusNotifierItem.

#include "shell/gtk/tray_icon.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/sni_tray.hpp"
#include "shell/gtk/tray_backend_choice.hpp"

namespace vt::shell::gtk {

// Everything but the mutex-guarded map is touched on the event-loop thread only.
struct TrayIcons::Entry {
  std::weak_ptr<GtkApp> app;
  std::string id;
  TrayBackend backend = TrayBackend::NoHost;
  TrayIconEventHandler on_icon_event;
  TrayMenuEventHandler on_menu_event;
  TrayHostHandler on_host_change;
  // Set only once create has fully built the entry, and cleared first in destroy_entry; every
  // GtkTray operation checks it on the event-loop thread.
  bool alive = false;            // until clear()
  GtkStatusIcon* icon = nullptr; // StatusIcon
  std::unique_ptr<SniTray> item; // StatusNotifierItem
  GtkWidget* menu = nullptr;     // StatusIcon; owned (ref-sunk)
  // Kept for every backend: it is what install_menu compares against, and what make_item hands to
  // a new item.
  Menu model;
};

namespace {

using Entry = TrayIcons::Entry;

std::string gone_text(std::string_view id) {
  return "tray icon `" + std::string(id) + "` no longer exists";
}

// Recursive and order-sensitive; kind, id, text, enabled and children must all match, so a
// reordered menu counts as different.
bool same_items(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const MenuItem &x = a[i], &y = b[i];
    if (x.kind != y.kind || x.id != y.id || x.text != y.text || x.enabled != y.enabled ||
        !same_items(x.children, y.children))
      return false;
  }
  return true;
}

// One per menu entry, owned by its "activate" handler and deleted by that handler's destroy notify
// when the widget goes.
struct ItemData {
  Entry* entry;
  std::string id;
};

void choose(Entry& entry, const std::string& id) {
  // Copies: the handler may replace the menu, and the chosen entry with it.
  TrayMenuEventHandler handler = entry.on_menu_event;
  // Without a live GtkApp the choice is dropped silently.
  auto app = entry.app.lock();
  if (app && handler)
    handler(*app, id);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  // Copied first because the handler may replace the menu, which destroys this widget and frees
  // `d` while the call is still running.
  std::string id = d->id;
  choose(*d->entry, id);
}

// Recurses for submenus; `enabled` is applied to every kind, separators included.
GtkWidget* build_menu(Entry* entry, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
    case MenuItem::Kind::Separator:
      w = gtk_separator_menu_item_new();
      break;
    case MenuItem::Kind::Entry:
      w = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(
          w, "activate", G_CALLBACK(on_item_activate), new ItemData{entry, item.id},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
      break;
    case MenuItem::Kind::Submenu:
      w = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(entry, item.children));
      break;
    }
    gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void drop_menu_widgets(GtkWidget* menu) {
  if (menu == nullptr)
    return;
  // A popup that is open is closed before the widgets go; the final unref balances the ref_sink in
  // install_menu.
  if (gtk_widget_get_visible(menu))
    gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

// A menu that differs from the installed one replaces it; an open popup of the old one is
// closed, so the entries the user can pick are always those of the installed menu. An equal
// menu leaves the widgets, and an open popup, as they are. Without a backend only the model
// is kept.
void install_menu(Entry& entry, Menu menu) {
  // While the entry is not yet alive (during create) the comparison is skipped, so a StatusIcon
  // still gets its first GtkMenu even when the new menu is as empty as the default model.
  if (entry.alive && same_items(entry.model.items, menu.items))
    return;
  entry.model = std::move(menu);
  // Null during create; make_item then exports the model itself.
  if (entry.item)
    entry.item->set_menu(entry.model.items);
  // StatusNotifierItem and NoHost keep no GTK menu.
  if (entry.backend != TrayBackend::StatusIcon)
    return;
  GtkWidget* old = entry.menu;
  // The new menu is built and sunk before the old one is dropped, so entry.menu never points at
  // destroyed widgets.
  entry.menu = GTK_WIDGET(g_object_ref_sink(build_menu(&entry, entry.model.items)));
  drop_menu_widgets(old);
}

// GDK's numbering; any other button, such as 8, yields nothing and its events are swallowed.
std::optional<TrayIconEvent::Button> button_of(guint button) {
  switch (button) {
  case 1:
    return TrayIconEvent::Button::Left;
  case 2:
    return TrayIconEvent::Button::Middle;
  case 3:
    return TrayIconEvent::Button::Right;
  default:
    return std::nullopt;
  }
}

void deliver(Entry& entry, const TrayIconEvent& event) {
  auto app = entry.app.lock();
  if (app && entry.on_icon_event)
    entry.on_icon_event(*app, event);
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto& entry = *static_cast<Entry*>(data);
  auto button = button_of(event->button);
  if (!button)
    return TRUE;
  // A double click reaches the handler as two Click Down events and then a DoubleClick, because
  // GDK sends each press before the 2BUTTON_PRESS; triple presses are ignored.
  if (event->type == GDK_BUTTON_PRESS)
    deliver(entry, {TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Down});
  else if (event->type == GDK_2BUTTON_PRESS)
    deliver(entry, {TrayIconEvent::Kind::DoubleClick, *button, TrayIconEvent::ButtonState::Down});
  return TRUE;
}

// A released left or right button opens the menu, after the icon's handler has run.
gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto& entry = *static_cast<Entry*>(data);
  auto button = button_of(event->button);
  if (!button)
    return TRUE;
  deliver(entry, {TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Up});
  // The middle button never opens the menu.
  if (*button != TrayIconEvent::Button::Middle && entry.menu != nullptr)
    gtk_menu_popup_at_pointer(GTK_MENU(entry.menu), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

// Tells the tray's owner that a host started or stopped showing the icon.
void host_changed(Entry& entry, bool shown) {
  // Copied for the same reason as in choose: the handler may change the entry.
  TrayHostHandler handler = entry.on_host_change;
  auto app = entry.app.lock();
  if (app && handler)
    handler(*app, shown);
}

// The XEmbed tray went away (or came back): the icon is no longer (or again) on screen.
void on_embedded_changed(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
  host_changed(*static_cast<Entry*>(data), gtk_status_icon_is_embedded(icon) != FALSE);
}

void make_status_icon(Entry& entry, GdkPixbuf* pixbuf, const std::string& tooltip) {
  entry.icon = gtk_status_icon_new();
  if (pixbuf != nullptr)
    gtk_status_icon_set_from_pixbuf(entry.icon, pixbuf);
  gtk_status_icon_set_tooltip_text(entry.icon, tooltip.c_str());
  g_signal_connect(entry.icon, "button-press-event", G_CALLBACK(on_button_press), &entry);
  g_signal_connect(entry.icon, "button-release-event", G_CALLBACK(on_button_release), &entry);
  g_signal_connect(entry.icon, "notify::embedded", G_CALLBACK(on_embedded_changed), &entry);
  gtk_status_icon_set_visible(entry.icon, TRUE);
}

// A left click on the item is the XEmbed icon's released left button; the host opens the
// menu itself.
void make_item(Entry& entry, const std::optional<Image>& image, const std::string& tooltip) {
  SniTray::Handlers handlers;
  // The raw pointer cannot outlive the entry: the item is owned by the entry and reset in
  // destroy_entry before the entry is released.
  handlers.on_activate = [e = &entry] {
    deliver(*e, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                 TrayIconEvent::ButtonState::Up});
  };
  handlers.on_choose = [e = &entry](const std::string& id) { choose(*e, id); };
  handlers.on_shown_by_host = [e = &entry](bool shown) { host_changed(*e, shown); };
  entry.item = std::make_unique<SniTray>(entry.id, tooltip, image, std::move(handlers));
  entry.item->set_menu(entry.model.items);
}

void destroy_entry(Entry& entry) {
  // Cleared first, so any GtkTray call that runs afterwards reports the icon as gone instead of
  // touching freed objects.
  entry.alive = false;
  entry.item.reset();
  drop_menu_widgets(entry.menu);
  entry.menu = nullptr;
  if (entry.icon != nullptr) {
    // Disconnecting before the unref means no signal can reach the entry, even if something else
    // still holds the icon.
    g_signal_handlers_disconnect_by_data(entry.icon, &entry);
    gtk_status_icon_set_visible(entry.icon, FALSE);
    g_object_unref(entry.icon);
    entry.icon = nullptr;
  }
}

class GtkTray final : public Tray {
public:
  // id_ is copied so id() and the error text need no hop to the event-loop thread.
  GtkTray(std::weak_ptr<GtkApp> app, std::shared_ptr<Entry> entry)
      : app_(std::move(app)), entry_(std::move(entry)), id_(entry_->id) {}

  std::string id() const override { return id_; }

  Status set_tooltip(std::string_view tooltip) override {
    std::string text(tooltip);
    return on_icon([&](Entry& e) {
      if (e.icon != nullptr)
        gtk_status_icon_set_tooltip_text(e.icon, text.c_str());
      if (e.item)
        e.item->set_title(text);
    });
  }

  Status set_menu(Menu menu) override {
    return on_icon([&](Entry& e) { install_menu(e, std::move(menu)); });
  }

  bool shown_by_host() override {
    bool shown = false;
    Status hop = on_icon([&](Entry& e) {
      if (e.icon != nullptr)
        shown = gtk_status_icon_is_embedded(e.icon) != FALSE;
      else if (e.item)
        shown = e.item->shown_by_host();
    });
    // A failed hop or a destroyed icon both read as not shown.
    return hop.ok() && shown;
  }

private:
  // Runs `op` on the event-loop thread, and only while the entry is alive there; a dead GtkApp, a
  // failed hop or a cleared entry each yield an error instead.
  template <class F> Status on_icon(F op) {
    auto app = app_.lock();
    if (!app)
      return err(gone_text(id_));
    bool alive = false;
    Status hop = app->main_thread().run_and_wait([&] {
      alive = entry_->alive;
      if (alive)
        op(*entry_);
    });
    if (!hop)
      return hop;
    if (!alive)
      return err(gone_text(id_));
    return {};
  }

  std::weak_ptr<GtkApp> app_;
  std::shared_ptr<Entry> entry_;
  std::string id_;
};

} // namespace

Result<std::shared_ptr<Tray>> TrayIcons::create(GtkApp& app, TraySettings settings) {
  // The pixbuf is made on the calling thread and released after the hop, whether or not the hop
  // succeeded.
  GdkPixbuf* pixbuf = settings.icon ? pixbuf_of(*settings.icon) : nullptr;
  if (settings.icon && pixbuf == nullptr)
    return err(std::string("the tray icon's image is empty or does not match its size"));
  auto self = std::static_pointer_cast<GtkApp>(app.shared_from_this());
  auto entry = std::make_shared<Entry>();
  entry->app = self;
  entry->id = settings.id;
  entry->on_icon_event = std::move(settings.on_icon_event);
  entry->on_menu_event = std::move(settings.on_menu_event);
  entry->on_host_change = std::move(settings.on_host_change);
  std::optional<std::string> failure;
  // The duplicate check and the insertion both run inside this one event-loop task, so two creates
  // with the same id cannot both pass.
  Status hop = app.main_thread().run_and_wait([&] {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (entries_.count(entry->id) != 0) {
        failure = "a tray icon with the id `" + entry->id + "` already exists";
        return;
      }
    }
    // Chosen once here, and never revisited; the probes can block the event loop for up to 2000 ms
    // per bus call.
    entry->backend = choose_tray_backend(xembed_tray_present(), status_notifier_state());
    // Installed before the backend exists, so a StatusIcon has its GtkMenu ready and make_item can
    // export the stored model.
    install_menu(*entry, std::move(settings.menu));
    if (entry->backend == TrayBackend::StatusIcon)
      make_status_icon(*entry, pixbuf, settings.tooltip);
    else if (entry->backend == TrayBackend::StatusNotifierItem)
      make_item(*entry, settings.icon, settings.tooltip);
    entry->alive = true;
    std::lock_guard<std::mutex> l(mutex_);
    entries_.emplace(entry->id, entry);
  });
  if (pixbuf != nullptr)
    g_object_unref(pixbuf);
  if (!hop)
    return err(std::move(hop).error());
  if (failure)
    return err(std::move(*failure));
  return std::shared_ptr<Tray>(std::make_shared<GtkTray>(self, entry));
}

// Only the lock, no hop: the handle may name an entry that clear() later destroys, and its calls
// then report it as gone.
std::shared_ptr<Tray> TrayIcons::find(GtkApp& app, std::string_view id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end())
      return nullptr;
    entry = it->second;
  }
  return std::make_shared<GtkTray>(std::static_pointer_cast<GtkApp>(app.shared_from_this()),
                                   std::move(entry));
}

void TrayIcons::clear() {
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The map is emptied under the lock, but teardown happens outside it; handles that still share
    // an Entry keep it allocated, see alive false, and fail.
    entries.swap(entries_);
  }
  for (auto& [id, entry] : entries)
    destroy_entry(*entry);
}

} // namespace vt::shell::gtk
