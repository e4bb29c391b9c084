// The approval toast on the Wayland desktops, each headless under its real compositor
// (run_compositor.sh: sway, KWin, GNOME Shell; with XWayland and without): another program's
// maximized window has the keyboard when the toast shows, and the compositor itself says where
// the toast is, what is above what and which window has the focus: sway's tree and a screenshot
// of its output, a KWin script, GNOME Shell's Eval. On sway the keys typed with wtype must keep
// going to the other program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include "gui_harness.hpp"
#include "wait_scale.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

using std::chrono::seconds;

constexpr std::string_view kMainTitle = "Vantrel Desktop";
constexpr std::string_view kPeerTitle = "peer window";
// The toast's place at 1920 by 1080, scale 1: 416 and 404 pixels in from the bottom-right.
constexpr int kToastX = 1504, kToastY = 676, kToastWidth = 400, kToastHeight = 340;

std::string env_or(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

std::string compositor() { return env_or("VANTREL_COMPOSITOR"); }
bool with_xwayland() { return !env_or("DISPLAY").empty(); }
std::string runtime_dir() { return env_or("XDG_RUNTIME_DIR", "/tmp"); }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long number(const json::Value* v) {
  if (v == nullptr || !v->is_number())
    return -1;
  if (v->kind() == json::Kind::Unsigned)
    return static_cast<long>(v->as_unsigned());
  if (v->kind() == json::Kind::Signed)
    return static_cast<long>(v->as_signed());
  return static_cast<long>(v->as_double());
}

std::string text(const json::Value* v) {
  return v != nullptr && v->is_string() ? v->as_string() : "";
}
bool flag(const json::Value* v) { return v != nullptr && v->is_bool() && v->as_bool(); }

// One window as the compositor reports it. `stacking` grows upwards (-1: not reported).
struct Seat {
  std::string title;
  long pid = -1;
  long x = 0, y = 0, width = 0, height = 0;
  bool focused = false, above = false;
  long stacking = -1;
};

// The windows a compositor's script listed, as JSON objects with the fields of Seat.
std::vector<Seat> seats_from(const json::Array& listed) {
  std::vector<Seat> out;
  for (const auto& w : listed) {
    Seat s;
    s.title = text(w.find("title"));
    s.pid = number(w.find("pid"));
    s.x = number(w.find("x"));
    s.y = number(w.find("y"));
    s.width = number(w.find("width"));
    s.height = number(w.find("height"));
    s.focused = flag(w.find("focused"));
    s.above = flag(w.find("above"));
    s.stacking = number(w.find("stacking"));
    out.push_back(s);
  }
  return out;
}

// A D-Bus call on the session bus, answering its reply (nullptr when it failed).
GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// ---- sway: its tree (views only: layer surfaces are not in it) ----

void sway_views(const json::Value& node, std::vector<Seat>& out) {
  if (const json::Value* pid = node.find("pid"); pid != nullptr) {
    Seat s;
    s.title = text(node.find("name"));
    s.pid = number(pid);
    if (const json::Value* r = node.find("rect")) {
      s.x = number(r->find("x"));
      s.y = number(r->find("y"));
      s.width = number(r->find("width"));
      s.height = number(r->find("height"));
    }
    s.focused = flag(node.find("focused"));
    out.push_back(s);
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (const json::Value* list = node.find(key); list != nullptr && list->is_array())
      for (const auto& child : list->as_array())
        sway_views(child, out);
  }
}

std::optional<std::vector<Seat>> sway_windows() {
  auto tree = run_tool({"swaymsg", "-r", "-t", "get_tree"});
  if (!tree)
    return std::nullopt;
  auto parsed = json::parse(*tree);
  if (!parsed)
    return std::nullopt;
  std::vector<Seat> out;
  sway_views(*parsed, out);
  return out;
}

// ---- KWin: a script prints every window, marked so that its own output is found ----

std::optional<std::vector<Seat>> kwin_windows() {
  static std::atomic<int> probes{0};
  const std::string mark = "PROBE-" + std::to_string(++probes) + " ";
  const std::string path = runtime_dir() + "/probe-" + std::to_string(probes.load()) + ".js";
  std::ofstream(path) << R"(
var all = workspace.clientList(), out = [];
for (var i = 0; i < all.length; ++i) {
  var w = all[i], g = w.frameGeometry;
  out.push({title: w.caption, pid: w.pid, x: g.x, y: g.y, width: g.width, height: g.height,
            focused: w === workspace.activeClient, above: w.keepAbove || w.layer > 2,
            stacking: w.stackingOrder});
}
print(")" + mark + R"(" + JSON.stringify(out));
)";
  const std::string name = "vantrel-probe-" + std::to_string(probes.load());
  GVariant* id = call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                      g_variant_new("(ss)", path.c_str(), name.c_str()));
  if (id == nullptr)
    return std::nullopt;
  g_variant_unref(id);
  if (GVariant* r = call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start", nullptr))
    g_variant_unref(r);
  std::string line;
  wait_until(
      [&] {
        std::string log = read_file(env_or("VANTREL_COMPOSITOR_LOG"));
        auto at = log.find(mark);
        if (at == std::string::npos)
          return false;
        auto end = log.find('\n', at);
        if (end == std::string::npos)
          return false;
        line = log.substr(at + mark.size(), end - at - mark.size());
        return true;
      },
      vt::test::scaled(seconds(10)));
  if (GVariant* r = call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                         g_variant_new("(s)", name.c_str())))
    g_variant_unref(r);
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_array())
    return std::nullopt;
  return seats_from(parsed->as_array());
}

// ---- GNOME Shell: its Eval, opened by the test extension ----

std::optional<json::Value> gnome_eval(const std::string& code) {
  GVariant* reply = call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                         g_variant_new("(s)", code.c_str()));
  if (reply == nullptr)
    return std::nullopt;
  gboolean ok = FALSE;
  const gchar* result = nullptr;
  g_variant_get(reply, "(b&s)", &ok, &result);
  std::string out = result != nullptr ? result : "";
  g_variant_unref(reply);
  if (!ok)
    return std::nullopt;
  auto parsed = json::parse(out);
  if (!parsed)
    return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::vector<Seat>> gnome_windows() {
  auto list = gnome_eval(R"(global.display.sort_windows_by_stacking(
      global.get_window_actors().map(a => a.meta_window)).map((w, i) => {
    const r = w.get_frame_rect();
    return {title: w.get_title() || "", pid: w.get_pid(), x: r.x, y: r.y, width: r.width,
            height: r.height, focused: w.has_focus(), above: w.is_above(), stacking: i};
  }))");
  if (!list || !list->is_array())
    return std::nullopt;
  return seats_from(list->as_array());
}

// The notifications GNOME Shell holds: title, body and action labels.
std::string gnome_notifications() {
  auto list = gnome_eval(R"(Main.messageTray.getSources().flatMap(s => s.notifications)
      .filter(n => n.title === "Vantrel Approval")
      .map(n => ({title: n.title, body: n.bannerBodyText, actions: n.actions.map(a => a.label)})))");
  return list ? json::write_value(*list) : "";
}

std::optional<std::vector<Seat>> windows() {
  std::string c = compositor();
  if (c == "sway")
    return sway_windows();
  if (c == "kwin")
    return kwin_windows();
  if (c == "gnome")
    return gnome_windows();
  return std::nullopt;
}

const Seat* find(const std::vector<Seat>& all, const std::function<bool(const Seat&)>& which) {
  for (const auto& s : all)
    if (which(s))
      return &s;
  return nullptr;
}

// The toast: a window of this process that is not the main window.
const Seat* toast_in(const std::vector<Seat>& all) {
  return find(all, [](const Seat& s) { return s.pid == getpid() && s.title != kMainTitle; });
}
const Seat* peer_in(const std::vector<Seat>& all) {
  return find(all, [](const Seat& s) { return s.title == kPeerTitle; });
}

// The colour of one pixel of a screenshot of sway's output, as 0xRRGGBB (-1: none).
long pixel(GdkPixbuf* shot, int x, int y) {
  if (shot == nullptr || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(shot) ||
      y >= gdk_pixbuf_get_height(shot))
    return -1;
  const guchar* p = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                    x * gdk_pixbuf_get_n_channels(shot);
  return (long{p[0]} << 16) | (long{p[1]} << 8) | long{p[2]};
}

// The other program, started after the app and so given the keyboard.
class Peer {
public:
  bool start() {
    log_ = runtime_dir() + "/peer.log";
    std::filesystem::remove(log_);
    std::string script = std::string(TRAY_GUI_SOURCE) + "/peer_window.py";
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), script.data(), log_.data(), nullptr};
    return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                         nullptr);
  }
  std::string log() const { return read_file(log_); }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  std::string log_;
  GPid pid_ = 0;
};

// What the session gets, per compositor and session.
struct Expected {
  bool layer_surface; // Wayland and layer shell: the toast is on the overlay layer
  bool notification;  // no window can be shown unfocused: a desktop notification instead
};

Expected expected() {
  const std::string c = compositor();
  if (c == "gnome")
    return with_xwayland() ? Expected{false, false} : Expected{false, true};
  if (c == "kwin")
    return with_xwayland() ? Expected{false, false} : Expected{true, false};
  return Expected{true, false}; // sway: layer shell with XWayland too
}

TEST(ToastDesktop, InItsCornerAboveTheFocusedWindowNeverFocused) {
  ASSERT_FALSE(compositor().empty()) << "run under run_compositor.sh";
  const Expected expect = expected();
  TestPages pages("desktop");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  Peer peer;

  struct Seen {
    bool main_ready = false, peer_focused = false, toast_ready = false;
    std::optional<std::vector<Seat>> before, after, typed;
    std::string notifications;
    bool placed = false;
    long inside[4] = {-1, -1, -1, -1}, outside[4] = {-1, -1, -1, -1};
    bool keys_to_peer = false;
    std::optional<PhysicalPosition> outer;
    std::string outer_error;
  } seen;

  auto code = run_shell(
      [](App&) -> Status { return {}; },
      [&](App& app) {
        seen.main_ready =
            wait_until([&] { return pages.reached("main-ready"); }, vt::test::scaled(seconds(60)));
        if (!seen.main_ready || !peer.start())
          return;
        // The other program has the keyboard, by the compositor's word.
        seen.peer_focused = wait_until(
            [&] {
              auto all = windows();
              const Seat* p = all ? peer_in(*all) : nullptr;
              return p != nullptr && p->focused;
            },
            vt::test::scaled(seconds(30)));
        if (!seen.peer_focused)
          return;
        seen.before = windows();
        (void)app.emit_to("main", "toast-test-step", json::Value("show"));

        if (expect.notification) {
          wait_until(
              [&] {
                seen.notifications = gnome_notifications();
                return seen.notifications.find("Vantrel Approval") != std::string::npos;
              },
              vt::test::scaled(seconds(30)));
          // The user presses "Deny" on it: the decision reaches the front end.
          (void)gnome_eval(R"(Main.messageTray.getSources().flatMap(s => s.notifications)
              .find(n => n.title === "Vantrel Approval").actions
              .find(a => a.label === "Deny").callback())");
          wait_until([&] { return !pages.report("main-events").empty(); },
                     vt::test::scaled(seconds(10)));
        } else {
          seen.toast_ready = wait_until(
              [&] {
                return pages.reached("toast-painted") && !pages.report("toast-events").empty();
              },
              vt::test::scaled(seconds(60)));
          if (!seen.toast_ready)
            return;
          if (auto toast = app.window("approval-toast")) {
            auto p = toast->outer_position();
            if (p)
              seen.outer = *p;
            else
              seen.outer_error = p.error();
          }
        }
        // Where the compositor has put it; on sway, whose tree has no layer surfaces, the
        // screenshot says it: the toast's red inside its corners, the peer's green around.
        seen.placed = wait_until(
            [&] {
              if (compositor() != "sway") {
                seen.after = windows();
                const Seat* t = seen.after ? toast_in(*seen.after) : nullptr;
                return expect.notification || (t != nullptr && t->x == kToastX && t->y == kToastY);
              }
              seen.after = windows();
              std::string path = runtime_dir() + "/screen.png";
              if (!run_tool({"grim", path}))
                return false;
              GdkPixbuf* shot = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
              const int l = kToastX, t = kToastY, r = kToastX + kToastWidth - 1,
                        b = kToastY + kToastHeight - 1;
              const int in[4][2] = {{l, t}, {r, t}, {l, b}, {r, b}};
              const int out[4][2] = {{l - 1, t}, {r + 1, t}, {l, t - 1}, {l, b + 1}};
              for (int i = 0; i < 4; ++i) {
                seen.inside[i] = pixel(shot, in[i][0], in[i][1]);
                seen.outside[i] = pixel(shot, out[i][0], out[i][1]);
              }
              if (shot != nullptr)
                g_object_unref(shot);
              for (long c : seen.inside)
                if (c != 0xa53b3b)
                  return false;
              return true;
            },
            vt::test::scaled(seconds(20)));

        if (compositor() == "sway") {
          // Keys typed now are the peer's. A headless sway has a keyboard only while wtype
          // runs, and a client that has not bound it yet when the keys come loses them: typed
          // again until the peer has them, none of them ever reaching the toast.
          seen.keys_to_peer = wait_until(
              [&] {
                run_tool({"wtype", "vantrel"});
                return wait_until([&] { return peer.log().find("key l\n") != std::string::npos; },
                                  vt::test::scaled(seconds(2)));
              },
              vt::test::scaled(seconds(40)));
        }
        seen.typed = windows();
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.main_ready) << "stages: " << pages.stages();
  ASSERT_TRUE(seen.peer_focused) << "the other program never had the keyboard: " << peer.log();
  ASSERT_TRUE(seen.before.has_value() && seen.after.has_value() && seen.typed.has_value());

  if (expect.notification) {
    // No window of the app is put up: the request goes to the desktop's notifications.
    EXPECT_EQ(seen.notifications, R"([{"actions":["Approve with Vantrel","Deny","Open Approvals"],)"
                                  R"("body":"Delete the old reports","title":"Vantrel Approval"}])")
        << "stages: " << pages.stages();
    EXPECT_EQ(toast_in(*seen.after), nullptr);
    EXPECT_EQ(pages.report("main-events"),
              R"([{"event":"approval-toast-done","payload":{"decision":"denied",)"
              R"("requestId":"req-1"}}])");
  } else {
    ASSERT_TRUE(seen.toast_ready) << "stages: " << pages.stages();
    EXPECT_TRUE(seen.placed);
    if (compositor() == "sway") {
      EXPECT_EQ(toast_in(*seen.after), nullptr) << "the toast is a normal window in sway's tree";
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen.inside[i], 0xa53b3b) << "corner " << i;
        EXPECT_NE(seen.outside[i], 0xa53b3b) << "beside corner " << i;
      }
    } else {
      const Seat* toast = toast_in(*seen.after);
      const Seat* other = peer_in(*seen.after);
      ASSERT_NE(toast, nullptr);
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(toast->x, kToastX);
      EXPECT_EQ(toast->y, kToastY);
      EXPECT_EQ(toast->width, kToastWidth);
      EXPECT_EQ(toast->height, kToastHeight);
      EXPECT_TRUE(toast->above);
      EXPECT_GT(toast->stacking, other->stacking) << "the toast is below the focused window";
      EXPECT_FALSE(toast->focused);
    }
    if (expect.layer_surface) {
      EXPECT_FALSE(seen.outer.has_value());
      EXPECT_EQ(seen.outer_error, "the position of a window is not known on Wayland");
    } else {
      EXPECT_EQ(seen.outer, (PhysicalPosition{kToastX, kToastY})) << seen.outer_error;
    }
  }

  // The keyboard stayed where it was.
  const Seat* other = peer_in(*seen.typed);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->focused) << "the other program lost the focus";
  if (compositor() == "sway") {
    EXPECT_TRUE(seen.keys_to_peer) << peer.log();
    EXPECT_EQ(pages.report("toast-keys"), "") << "keys went into the toast";
  }
}

// The app as a user starts it, with a DISPLAY whose X server is not there: where it asks for
// X11 (not on sway) it says on standard error that it runs on Wayland instead. Its page not
// loading (nothing serves it here) is the sign that it has opened its display.
TEST(ToastDesktop, SaysWhenTheX11DisplayItAskedForCannotBeOpened) {
  ASSERT_FALSE(compositor().empty()) << "run under run_compositor.sh";
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "DISPLAY", ":4093", TRUE);
  env = g_environ_unsetenv(env, "GDK_BACKEND");
  const gchar* argv[] = {VANTREL_APP_BINARY, nullptr};
  GPid pid = 0;
  gint err_fd = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), env,
                                       G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                       nullptr, &err_fd, nullptr));
  g_strfreev(env);
  std::string err;
  const std::string loaded = "could not be loaded";
  wait_until(
      [&] {
        char buf[4096];
        gint flags = fcntl(err_fd, F_GETFL);
        fcntl(err_fd, F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = read(err_fd, buf, sizeof buf)) > 0;)
          err.append(buf, static_cast<std::size_t>(n));
        return err.find(loaded) != std::string::npos;
      },
      vt::test::scaled(seconds(60)));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(err_fd);
  ASSERT_NE(err.find(loaded), std::string::npos) << err;
  const std::string line =
      "vantrel-desktop: the X11 display :4093 could not be opened; running on Wayland\n";
  if (compositor() == "sway")
    EXPECT_EQ(err.find("X11"), std::string::npos) << err;
  else
    EXPECT_EQ(err.find(line), 0u) << err;
}

} // namespace
} // namespace vt::shell::gtk
