// The "window" and "webview" framework commands. They run on the event-loop thread (where the
// IPC requests arrive), so they work on the widgets directly.

#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "shell/gtk/framework_commands.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/overlay_window.hpp"

namespace vt::shell::gtk::fw {

namespace {

json::Value size_json(std::uint32_t w, std::uint32_t h) {
  json::Object o;
  o.emplace("width", json::Value(w));
  o.emplace("height", json::Value(h));
  return o;
}

json::Value position_json(std::int64_t x, std::int64_t y) {
  json::Object o;
  o.emplace("x", json::Value(x));
  o.emplace("y", json::Value(y));
  return o;
}

// Name, position and size come from monitor_of, while the work area comes from GDK and is
// multiplied by the scale factor truncated to an integer. For example, a 1920x1040 work area at
// scale 2 is reported as 3840x2080. A negative width or height becomes 0, and an empty name
// becomes JSON null.
json::Value monitor_json(GdkMonitor* monitor) {
  Monitor m = monitor_of(monitor);
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  int s = static_cast<int>(m.scale_factor);
  json::Object out;
  out.emplace("name", m.name.empty() ? json::Value() : json::Value(m.name));
  out.emplace("position", position_json(m.position.x, m.position.y));
  out.emplace("size", size_json(m.size.width, m.size.height));
  out.emplace("scaleFactor", json::Value(m.scale_factor));
  json::Object area;
  area.emplace("position", position_json(work.x * s, work.y * s));
  area["size"] = size_json(static_cast<std::uint32_t>(std::max(0, work.width) * s),
                           static_cast<std::uint32_t>(std::max(0, work.height) * s));
  out.emplace("workArea", std::move(area));
  return out;
}

json::Value maybe_monitor(GdkMonitor* monitor) {
  // An absent monitor is answered as JSON null rather than as an error.
  return monitor != nullptr ? monitor_json(monitor) : json::Value();
}

// Accepts unsigned, signed and finite double values. A missing key (null pointer), NaN, infinity,
// strings and every other kind give nullopt, so callers treat all of them as "not a number".
std::optional<double> number_of(const json::Value* v) {
  if (v == nullptr)
    return std::nullopt;
  switch (v->kind()) {
  case json::Kind::Unsigned:
    return static_cast<double>(v->as_unsigned());
  case json::Kind::Signed:
    return static_cast<double>(v->as_signed());
  case json::Kind::Double:
    return std::isfinite(v->as_double()) ? std::optional<double>(v->as_double()) : std::nullopt;
  default:
    return std::nullopt;
  }
}

// A size or position as the front end's library writes it: {"Logical": {..}} or
// {"Physical": {..}}, or {"type": "Logical", "data": {..}}.
struct Dimension {
  // Set when the value was tagged "Physical"; otherwise the numbers are logical.
  bool physical = false;
  // The two coordinates in the order of the keys asked for: width and height, or x and y.
  double a = 0, b = 0;
};

// For example, {"Physical": {"width": 800, "height": 600}} gives physical=true, a=800, b=600, and
// {"type": "Logical", "data": {"x": 10, "y": 20}} gives a logical 10, 20. A string "type" key
// takes precedence over the single-key form. Any tag other than Logical or Physical, or a missing
// coordinate, gives nullopt.
std::optional<Dimension> dimension_of(const json::Value& v, std::string_view ka,
                                      std::string_view kb) {
  const json::Value* data = nullptr;
  std::string kind;
  if (const json::Value* t = v.find("type"); t != nullptr && t->is_string()) {
    kind = t->as_string();
    data = v.find("data");
  } else if (v.is_object() && v.as_object().size() == 1) {
    kind = v.as_object().begin()->first;
    data = &v.as_object().begin()->second;
  }
  if (data == nullptr || (kind != "Logical" && kind != "Physical"))
    return std::nullopt;
  auto a = number_of(data->find(ka));
  auto b = number_of(data->find(kb));
  if (!a || !b)
    return std::nullopt;
  return Dimension{kind == "Physical", *a, *b};
}

// The window a command is about: `label`, or the calling window when it names none.
std::shared_ptr<GtkShellWindow> target(GtkApp& app, Invoke& call) {
  // An empty outer optional means the argument could not be read, and this function then returns
  // null without answering. A present but empty inner value means no label was given, so the
  // calling window is used.
  auto label = arg<std::optional<std::string>>(call, "label");
  if (!label)
    return nullptr;
  std::string name = label->value_or(call.window_label);
  auto w = app.find(name);
  // A window that is still registered but no longer alive is rejected the same way as one that is
  // missing.
  if (!w || !w->alive()) {
    reject(call, "window not found");
    return nullptr;
  }
  return w;
}

using WindowBody = std::function<void(GtkApp&, GtkShellWindow&, Invoke&)>;

// The body runs only when target resolved a live window; otherwise the call is left as target
// handled it.
Handler on_window(WindowBody body) {
  return [body = std::move(body)](GtkApp& app, Invoke& call) {
    if (auto w = target(app, call))
      body(app, *w, call);
  };
}

// A getter answering one value of the window.
Handler getter(std::function<json::Value(GtkShellWindow&)> get) {
  // Wraps a plain read of one window into a handler that resolves the call with the value read.
  return on_window(
      [get = std::move(get)](GtkApp&, GtkShellWindow& w, Invoke& call) { resolve(call, get(w)); });
}

// Window options of "create" and "create_webview_window" (camelCase keys).
Result<WindowOptions> options_from(const Invoke& call, const json::Value& options) {
  if (!options.is_object())
    return err(bad_arg(call, "options",
                       "invalid type: " + json::describe(options) + ", expected window options"));
  WindowOptions s;
  const json::Value* label = options.find("label");
  // The label is the only required option. It must be a string and pass valid_name before any
  // other key is read.
  if (label == nullptr || !label->is_string())
    return err(bad_arg(call, "options", "the window options need a text `label`"));
  if (!valid_name(label->as_string()))
    return err(bad_arg(call, "options",
                       "window labels may only hold alphanumeric characters, `-`, `/`, `:` "
                       "and `_`"));
  s.label = label->as_string();
  // A missing or null key keeps the default from WindowOptions; any other non-string value rejects
  // the options.
  auto text = [&](std::string_view key, std::string& out) -> Status {
    const json::Value* v = options.find(key);
    if (v == nullptr || v->is_null())
      return {};
    if (!v->is_string())
      return err(bad_arg(call, "options", "`" + std::string(key) + "` must be a text"));
    out = v->as_string();
    return {};
  };
  auto flag = [&](std::string_view key, bool& out) -> Status {
    const json::Value* v = options.find(key);
    if (v == nullptr || v->is_null())
      return {};
    if (!v->is_bool())
      return err(bad_arg(call, "options", "`" + std::string(key) + "` must be true or false"));
    out = v->as_bool();
    return {};
  };
  // Width and height must come together: both absent or null leaves the size unset. A single one,
  // a non-number, zero or a negative value is rejected, for example width 800 with no height.
  auto pair = [&](std::string_view kw, std::string_view kh,
                  std::optional<LogicalSize>& out) -> Status {
    const json::Value* w = options.find(kw);
    const json::Value* h = options.find(kh);
    if ((w == nullptr || w->is_null()) && (h == nullptr || h->is_null()))
      return {};
    auto wn = number_of(w);
    auto hn = number_of(h);
    if (!wn || !hn || *wn <= 0 || *hn <= 0)
      return err(bad_arg(call, "options",
                         "`" + std::string(kw) + "` and `" + std::string(kh) +
                             "` must be positive numbers given together"));
    out = LogicalSize{*wn, *hn};
    return {};
  };
  // The braced list evaluates every parser left to right before the loop starts, so all keys are
  // read into s. The loop then returns the first failure in list order.
  for (Status st :
       {text("url", s.url), text("title", s.title), pair("width", "height", s.inner_size),
        pair("minWidth", "minHeight", s.min_inner_size), flag("center", s.center),
        flag("resizable", s.resizable), flag("decorations", s.decorations),
        flag("transparent", s.transparent), flag("alwaysOnTop", s.always_on_top),
        flag("skipTaskbar", s.skip_taskbar), flag("shadow", s.shadow), flag("visible", s.visible),
        flag("focus", s.focused)}) {
    if (!st)
      return err(std::move(st).error());
  }
  // A missing, null or empty url falls back to "index.html".
  if (s.url.empty())
    s.url = "index.html";
  return s;
}

void create_from_options(GtkApp& app, Invoke& call) {
  auto options = value_arg(call, "options");
  // When the options argument cannot be read, the call is left as value_arg handled it.
  if (!options)
    return;
  auto settings = options_from(call, *options);
  if (!settings) {
    reject(call, std::move(settings).error());
    return;
  }
  auto made = app.create_window(*settings);
  if (!made)
    reject(call, std::move(made).error());
  else
    resolve(call, json::Value());
}

// A boolean setter: {label, value}.
Handler flag_setter(std::function<void(GtkShellWindow&, bool)> set) {
  return on_window([set = std::move(set)](GtkApp&, GtkShellWindow& w, Invoke& call) {
    // A missing or non-boolean value stops here, before the setter runs.
    auto value = arg<bool>(call, "value");
    if (!value)
      return;
    set(w, *value);
    resolve(call, json::Value());
  });
}

void window_inner_position(GtkApp&, GtkShellWindow& w, Invoke& call) {
  // Wayland gives no global window coordinates, so the position is reported as unknown there.
  if (on_wayland(GTK_WIDGET(w.gtk_window()))) {
    reject(call, position_unknown_text());
    return;
  }
  int x = 0, y = 0;
  // An unrealized window has no GdkWindow and is answered as 0,0. Otherwise the origin is scaled
  // to physical pixels, for example (100, 50) at scale 2 gives (200, 100).
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window())))
    gdk_window_get_origin(gdk, &x, &y);
  resolve(call, position_json(std::int64_t{x} * w.scale(), std::int64_t{y} * w.scale()));
}

} // namespace

void add_window_commands(Table& t) {
  const std::string p = "plugin:window|";
  t[p + "get_all_windows"] = [](GtkApp& app, Invoke& call) {
    json::Array labels;
    // Labels come in the order app.windows() yields them.
    for (auto& w : app.windows())
      labels.emplace_back(w->label());
    resolve(call, labels);
  };
  t[p + "create"] = create_from_options;
  t[p + "show"] =
      on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) { answer_status(call, w.show()); });
  t[p + "hide"] =
      on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) { answer_status(call, w.hide()); });
  t[p + "set_focus"] = on_window(
      [](GtkApp&, GtkShellWindow& w, Invoke& call) { answer_status(call, w.set_focus()); });
  t[p + "close"] = on_window(
      [](GtkApp&, GtkShellWindow& w, Invoke& call) { answer_status(call, w.request_close()); });
  t[p + "internal_toggle_maximize"] = on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) {
    // A window that cannot be resized is left as it is, but the call still resolves with null.
    if (w.resizable()) {
      if (w.maximized())
        gtk_window_unmaximize(w.gtk_window());
      else
        gtk_window_maximize(w.gtk_window());
    }
    resolve(call, json::Value());
  });
  t[p + "set_always_on_top"] = flag_setter([](GtkShellWindow& w, bool on) {
    gtk_window_set_keep_above(w.gtk_window(), on ? TRUE : FALSE);
    // The window's own flag is updated as well, because is_always_on_top reads it rather than
    // asking GTK.
    w.set_always_on_top_flag(on);
  });
  t[p + "set_skip_taskbar"] = flag_setter([](GtkShellWindow& w, bool on) {
    gtk_window_set_skip_taskbar_hint(w.gtk_window(), on ? TRUE : FALSE);
    // The pager hint is set together with the taskbar hint, so one flag controls both.
    gtk_window_set_skip_pager_hint(w.gtk_window(), on ? TRUE : FALSE);
  });
  t[p + "set_size"] = on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) {
    auto value = value_arg(call, "value");
    if (!value)
      return;
    auto d = dimension_of(*value, "width", "height");
    if (!d || d->a <= 0 || d->b <= 0) {
      reject(call, bad_arg(call, "value", "expected a Logical or Physical size"));
      return;
    }
    // A physical size is divided by the window scale to get a logical size, for example 1600x1200
    // physical at scale 2 becomes 800x600. Zero and negative sizes were rejected above.
    double s = d->physical ? w.scale() : 1.0;
    answer_status(call, w.set_inner_size(LogicalSize{d->a / s, d->b / s}));
  });
  t[p + "set_position"] = on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) {
    auto value = value_arg(call, "value");
    if (!value)
      return;
    auto d = dimension_of(*value, "x", "y");
    // Coordinates beyond ±1e9 in either axis are rejected before scaling and rounding.
    if (!d || std::fabs(d->a) > 1e9 || std::fabs(d->b) > 1e9) {
      reject(call, bad_arg(call, "value", "expected a Logical or Physical position"));
      return;
    }
    // Unlike set_size, the target here is physical: a logical position is multiplied by the scale
    // and rounded to the nearest integer. For example, logical (100.4, 50) at scale 2 gives (201,
    // 100).
    double s = d->physical ? 1.0 : w.scale();
    answer_status(
        call, w.set_position(PhysicalPosition{static_cast<std::int32_t>(std::lround(d->a * s)),
                                              static_cast<std::int32_t>(std::lround(d->b * s))}));
  });

  t[p + "title"] = getter([](GtkShellWindow& w) {
    const char* title = gtk_window_get_title(w.gtk_window());
    // A window without a title answers an empty string instead of null.
    return json::Value(title != nullptr ? title : "");
  });
  t[p + "scale_factor"] =
      getter([](GtkShellWindow& w) { return json::Value(static_cast<double>(w.scale())); });
  t[p + "inner_size"] = getter([](GtkShellWindow& w) {
    auto s = w.inner_size();
    // When the window cannot report its size, the answer is JSON null rather than a rejection.
    return s ? size_json(s->width, s->height) : json::Value();
  });
  t[p + "outer_size"] = getter([](GtkShellWindow& w) {
    auto s = w.outer_size();
    return s ? size_json(s->width, s->height) : json::Value();
  });
  t[p + "outer_position"] = on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) {
    auto pos = w.outer_position();
    if (pos)
      resolve(call, position_json(pos->x, pos->y));
    else
      reject(call, std::move(pos).error());
  });
  t[p + "inner_position"] = on_window(window_inner_position);
  t[p + "is_visible"] = getter([](GtkShellWindow& w) {
    return json::Value(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())) != FALSE);
  });
  t[p + "is_focused"] = getter([](GtkShellWindow& w) { return json::Value(w.focused()); });
  t[p + "is_minimized"] = getter([](GtkShellWindow& w) { return json::Value(w.minimized()); });
  t[p + "is_maximized"] = getter([](GtkShellWindow& w) { return json::Value(w.maximized()); });
  t[p + "is_fullscreen"] = getter([](GtkShellWindow& w) { return json::Value(w.fullscreen()); });
  t[p + "is_resizable"] = getter([](GtkShellWindow& w) { return json::Value(w.resizable()); });
  // GTK maximizes only windows that can be resized, and always offers minimizing.
  t[p + "is_maximizable"] = getter([](GtkShellWindow& w) { return json::Value(w.resizable()); });
  t[p + "is_minimizable"] = getter([](GtkShellWindow&) { return json::Value(true); });
  t[p + "is_closable"] = getter([](GtkShellWindow& w) {
    return json::Value(gtk_window_get_deletable(w.gtk_window()) != FALSE);
  });
  t[p + "is_decorated"] = getter([](GtkShellWindow& w) { return json::Value(w.decorated()); });
  t[p + "is_enabled"] = getter([](GtkShellWindow& w) {
    return json::Value(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window())) != FALSE);
  });
  t[p + "is_always_on_top"] =
      getter([](GtkShellWindow& w) { return json::Value(w.always_on_top()); });
  // The answer depends only on the GTK settings, not on the window. It is dark when the
  // prefer-dark setting is on or the theme name contains "dark" in any case, for example
  // "Adwaita-Dark" lowercases to "adwaita-dark" and gives "dark".
  t[p + "theme"] = getter([](GtkShellWindow&) {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    if (settings != nullptr)
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                   &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    for (auto& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool dark = prefer_dark || name.find("dark") != std::string::npos;
    return json::Value(dark ? "dark" : "light");
  });
  t[p + "current_monitor"] = getter([](GtkShellWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    GdkDisplay* display = gdk_display_get_default();
    // An unrealized window or a missing display answers null.
    if (gdk == nullptr || display == nullptr)
      return json::Value();
    return maybe_monitor(gdk_display_get_monitor_at_window(display, gdk));
  });

  t[p + "primary_monitor"] = [](GtkApp&, Invoke& call) {
    GdkDisplay* display = gdk_display_get_default();
    // Null is answered both when there is no display and when GDK reports no primary monitor.
    resolve(call, maybe_monitor(display ? gdk_display_get_primary_monitor(display) : nullptr));
  };
  t[p + "available_monitors"] = [](GtkApp&, Invoke& call) {
    json::Array out;
    GdkDisplay* display = gdk_display_get_default();
    int n = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
      // Indices for which GDK returns no monitor are skipped, so the array can be shorter than the
      // monitor count.
      if (GdkMonitor* m = gdk_display_get_monitor(display, i))
        out.emplace_back(monitor_json(m));
    }
    resolve(call, out);
  };
  t[p + "monitor_from_point"] = [](GtkApp&, Invoke& call) {
    auto x = number_of(member(call, "x"));
    auto y = number_of(member(call, "y"));
    if (!x || !y) {
      reject(call, bad_arg(call, !x ? "x" : "y", "expected a number"));
      return;
    }
    GdkDisplay* display = gdk_display_get_default();
    int n = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      Monitor mon = monitor_of(m);
      // The ranges are half-open: a monitor at x=0 with width 1920 holds x=1919 but not x=1920,
      // which belongs to a neighbour or to none.
      if (*x >= mon.position.x && *x < double(mon.position.x) + mon.size.width &&
          *y >= mon.position.y && *y < double(mon.position.y) + mon.size.height) {
        resolve(call, monitor_json(m));
        return;
      }
    }
    // A point inside no monitor answers null rather than an error.
    resolve(call, json::Value());
  };
  t[p + "cursor_position"] = [](GtkApp&, Invoke& call) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
      reject(call, "no pointer device");
      return;
    }
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    // The pointer position is scaled by its monitor's integer scale factor, which is at least 1,
    // for example (500, 300) at scale 2 gives (1000, 600). A point outside every monitor uses 1.
    int s = m != nullptr ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    resolve(call, position_json(std::int64_t{x} * s, std::int64_t{y} * s));
  };
}

void add_webview_commands(Table& t) {
  const std::string p = "plugin:webview|";
  t[p + "get_all_webviews"] = [](GtkApp& app, Invoke& call) {
    json::Array out;
    // Each window holds one webview, so the webview and window labels are the same.
    for (auto& w : app.windows()) {
      json::Object view;
      view.emplace("label", json::Value(w->label()));
      view.emplace("windowLabel", json::Value(w->label()));
      out.emplace_back(std::move(view));
    }
    resolve(call, out);
  };
  t[p + "webview_position"] = getter([](GtkShellWindow& w) {
    GtkAllocation a;
    // The allocation is the webview's place inside its window, scaled by the window scale to
    // physical pixels.
    gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
    return position_json(std::int64_t{a.x} * w.scale(), std::int64_t{a.y} * w.scale());
  });
  t[p + "webview_size"] = getter([](GtkShellWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
    return size_json(static_cast<std::uint32_t>(std::max(0, a.width) * w.scale()),
                     static_cast<std::uint32_t>(std::max(0, a.height) * w.scale()));
  });
  t[p + "internal_toggle_devtools"] = on_window([](GtkApp&, GtkShellWindow& w, Invoke& call) {
    w.toggle_devtools();
    resolve(call, json::Value());
  });
  // Shares the window "create" path, so both commands read the same options.
  t[p + "create_webview_window"] = create_from_options;
}

} // namespace vt::shell::gtk::fw
