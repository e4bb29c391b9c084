// What a page may do besides its commands, in the real GTK window: no download is saved and
// the user's files stay as they were, a top-level load off the app's origin is not loaded (http
// and https go to the system browser), and a drop never navigates while the page still gets
// its drop events. The front end answers its commands after each.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "page_server.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "signin/app_state.hpp"
#include "wait_scale.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {
namespace {

namespace fs = std::filesystem;
using vt::testing::PageServer;
using vt::testing::Reports;

constexpr int kFrontendPort = 1421;
constexpr const char* kPages = SHELL_TEST_PAGES "/policy";
constexpr const char* kUsersFile = "the user's own file\n";
constexpr const char* kCancelledLine =
    "vantrel-desktop: a download started by a page was cancelled; nothing was saved";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file under `dir` with its bytes, but for the session bus's address that an
// autolaunched bus leaves in a home.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && !name.starts_with(".dbus/"))
      out[name] = vt::testing::read_file(e.path().string());
  }
  return out;
}

// A home of the test's own (the download folder holds a file of the user's), the engine's
// cache and data outside it, and a system browser that only writes down what it was given.
struct Home {
  fs::path root, home, downloads, opened;

  Home() {
    std::string dir = (fs::temp_directory_path() / "vantrel-page-policy-XXXXXX").string();
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    root = dir;
    home = root / "home";
    downloads = home / "Downloads";
    opened = root / "opened.txt";
    write(downloads / "existing.txt", kUsersFile);
    const fs::path config = root / "config", data = root / "data";
    write(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    write(config / "mimeapps.list", "[Default Applications]\n"
                                    "x-scheme-handler/http=vt-test-browser.desktop\n"
                                    "x-scheme-handler/https=vt-test-browser.desktop\n");
    const fs::path browser = root / "browser";
    write(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    chmod(browser.c_str(), 0755);
    write(data / "applications" / "vt-test-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<std::string> browser_opened() const {
    std::vector<std::string> out;
    std::istringstream in(vt::testing::read_file(opened.string()));
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool spawn(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = -1;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) &&
         status == 0;
}

// The middle of a widget in root coordinates, once it is on screen.
std::optional<std::pair<int, int>> middle_of(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !gtk_widget_get_mapped(widget) || !gdk_window_is_viewable(window))
    return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &x, &y);
  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &wx, &wy);
  return std::make_pair(x + wx + gtk_widget_get_allocated_width(widget) / 2,
                        y + wy + gtk_widget_get_allocated_height(widget) / 2);
}

// What the main view went through: "started", "committed", "finished", each with its address.
struct Loads {
  std::vector<std::string> seen;
  std::size_t count(const std::string& kind, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < seen.size(); ++i)
      n += seen[i].rfind(kind + " ", 0) == 0 ? 1 : 0;
    return n;
  }
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const char* kind = event == WEBKIT_LOAD_STARTED     ? "started"
                     : event == WEBKIT_LOAD_COMMITTED ? "committed"
                     : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                      : nullptr;
  const char* uri = webkit_web_view_get_uri(view);
  if (kind != nullptr)
    static_cast<Loads*>(data)->seen.push_back(std::string(kind) + " " + (uri ? uri : ""));
}

// One run of the app with the policy page of `suite`: `tick` is called every 50 ms on the
// event-loop thread until it answers true, or the hang guard ends the run.
struct Harness {
  Home home;
  Reports reports;
  PageServer foreign{std::string(kPages) + "/foreign", &reports};
  std::string foreign_origin, dead_origin;
  Loads loads;
  GtkApp* app = nullptr;
  WebKitWebView* view = nullptr;
  bool timed_out = false;
  std::string last_step;

  WebKitWebView* main_view() {
    auto w = app->find("main");
    return w ? w->web_view() : nullptr;
  }
  void step(const std::string& name) {
    last_step = name;
    EXPECT_TRUE(app->emit_to("main", "policy-step", json::Value(name)).ok()) << name;
  }

  void run(const std::string& suite, std::function<void(Harness&)> setup,
           std::function<bool(Harness&)> tick) {
    const int foreign_port = foreign.start(0);
    ASSERT_GT(foreign_port, 0);
    foreign_origin = "http://127.0.0.1:" + std::to_string(foreign_port);
    dead_origin = "http://127.0.0.1:" + std::to_string(closed_port());
    PageServer frontend(
        kPages, &reports,
        {{"@SUITE@", suite}, {"@FOREIGN@", foreign_origin}, {"@DEAD@", dead_origin}});
    ASSERT_EQ(frontend.start(kFrontendPort), kFrontendPort) << "127.0.0.1:1421 is taken";
    auto context = config::app_context(config::FrontendAssets{});
    ASSERT_TRUE(context.ok());

    auto builder = make_gtk_builder();
    builder->add_opener();
    builder->manage<app::AppState>();
    builder->manage<toast::ApprovalToastState>();
    const auto guard = vt::test::scaled(std::chrono::seconds(60));
    const auto started = std::chrono::steady_clock::now();
    struct Tick {
      Harness* h;
      std::function<bool(Harness&)> tick;
      std::chrono::steady_clock::time_point started;
      std::chrono::milliseconds guard;
    } state{this, std::move(tick), started, guard};
    builder->setup([this, &state, &setup](App& a) -> Status {
      app = &static_cast<GtkApp&>(a);
      view = main_view();
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loads);
      if (setup)
        setup(*this);
      g_timeout_add(
          50,
          [](gpointer data) -> gboolean {
            auto& s = *static_cast<Tick*>(data);
            const bool late = std::chrono::steady_clock::now() - s.started > s.guard;
            if (!late && !s.tick(*s.h))
              return G_SOURCE_CONTINUE;
            s.h->timed_out = late;
            s.h->app->exit(0);
            return G_SOURCE_REMOVE;
          },
          &state);
      return {};
    });
    builder->invoke_handler([](Invoke& call) { return app::invoke_handler(call); });
    auto code = builder->run(std::move(context).value());
    ASSERT_TRUE(code.ok()) << code.error();
  }
};

// ---- downloads ---------------------------------------------------------------------------

struct Downloads {
  int finished = 0;
  std::vector<std::string> errors; // how each download ended
  std::vector<int> menu_actions;   // the stock actions of the link's context menu
  bool menu_shown = false;
};

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  static_cast<Downloads*>(data)->errors.push_back(
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
          ? "cancelled"
          : error->message);
}

void on_download_finished(WebKitDownload*, gpointer data) {
  ++static_cast<Downloads*>(data)->finished;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next)
    d.menu_actions.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(it->data)));
  d.menu_shown = true;
  return TRUE; // seen; no need to show it
}

TEST(GtkShellPagePolicy, NoDownloadIsSavedAndTheUsersFileStays) {
  Harness h;
  Downloads d;
  const auto home_before = files_under(h.home.home);
  int stage = 0;
  ::testing::internal::CaptureStderr();
  h.run(
      "downloads",
      [&d](Harness& h) {
        g_signal_connect(h.app->web_context(), "download-started", G_CALLBACK(on_download_started),
                         &d);
        g_signal_connect(h.view, "context-menu", G_CALLBACK(on_context_menu), &d);
      },
      [&](Harness& h) {
        switch (stage) {
        case 0:
          if (!h.reports.reached("ready downloads"))
            return false;
          h.step("frame");
          break;
        case 1:
        case 2:
          if (d.finished < stage)
            return false;
          h.step(stage == 1 ? "click" : "navigate");
          break;
        case 3:
          if (d.finished < 3)
            return false;
          h.step("answer");
          break;
        case 4:
          if (h.reports.report("answer").empty())
            return false;
          h.step("menu");
          break;
        case 5: {
          auto at = middle_of(GTK_WIDGET(h.view));
          if (!h.reports.reached("menu") || !at)
            return false;
          // A right click on the link that fills the page.
          EXPECT_TRUE(spawn({"xdotool", "mousemove", std::to_string(at->first),
                             std::to_string(at->second), "click", "3"}));
          break;
        }
        default:
          return d.menu_shown;
        }
        ++stage;
        return false;
      });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(h.timed_out) << "stopped at step " << h.last_step << "; downloads ended "
                            << d.finished << "; stderr:\n"
                            << err << "\nloads: " << ::testing::PrintToString(h.loads.seen)
                            << "\nstages: " << ::testing::PrintToString(h.reports.stages);

  EXPECT_EQ(d.errors, (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
  std::size_t lines = 0;
  for (std::size_t at = err.find(kCancelledLine); at != std::string::npos;
       at = err.find(kCancelledLine, at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << err;
  // Nothing written, nothing removed: the home is as it was, the user's file with its bytes.
  EXPECT_EQ(files_under(h.home.home), home_before);
  EXPECT_EQ(vt::testing::read_file((h.home.downloads / "existing.txt").string()), kUsersFile);
  EXPECT_EQ(h.reports.report("answer"), "answered null");
  // The link's menu is there, without its download item.
  EXPECT_NE(std::find(d.menu_actions.begin(), d.menu_actions.end(),
                      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD),
            d.menu_actions.end());
  EXPECT_EQ(std::find(d.menu_actions.begin(), d.menu_actions.end(),
                      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK),
            d.menu_actions.end());
}

// ---- navigations -------------------------------------------------------------------------

TEST(GtkShellPagePolicy, TopLevelLoadsOffTheOriginAreNotLoadedThere) {
  Harness h;
  struct Step {
    const char* name;
    std::string opens; // what the system browser gets; empty: nothing
  };
  std::vector<Step> steps;
  std::size_t at = 0, loads_at = 0, opened_at = 0;
  bool stepped = false;
  h.run("navigation", nullptr, [&](Harness& h) {
    if (steps.empty()) {
      if (!h.reports.reached("ready navigation"))
        return false;
      const std::string page = h.foreign_origin + "/foreign.html?";
      steps = {{"link", page + "link"},
               {"location", page + "location"},
               {"form", page + "form"},
               {"unreachable", h.dead_origin + "/?unreachable"},
               {"blob", ""}};
    }
    if (at == steps.size()) {
      if (h.last_step != "answer")
        h.step("answer");
      if (h.reports.report("answer").empty())
        return false;
      if (h.last_step != "within")
        h.step("within");
      return !h.reports.report("second").empty();
    }
    if (!stepped) {
      loads_at = h.loads.seen.size();
      opened_at = h.home.browser_opened().size();
      h.step(steps[at].name);
      stepped = true;
      return false;
    }
    // A page that took the front end's place ends the run at once.
    if (h.loads.count("committed", loads_at) > 0) {
      ADD_FAILURE() << steps[at].name
                    << " loaded in the window: " << ::testing::PrintToString(h.loads.seen);
      return true;
    }
    // The step is over once its load has ended and the browser has what it was to get.
    const bool ended = h.loads.count("finished", loads_at) > 0;
    const bool opened = steps[at].opens.empty() || h.home.browser_opened().size() > opened_at;
    if (!ended || !opened)
      return false;
    ++at;
    stepped = false;
    return false;
  });
  ASSERT_FALSE(h.timed_out) << "stopped at step " << h.last_step
                            << "\nloads: " << ::testing::PrintToString(h.loads.seen)
                            << "\nbrowser: " << ::testing::PrintToString(h.home.browser_opened());

  std::vector<std::string> opens;
  for (const auto& s : steps) {
    if (!s.opens.empty())
      opens.push_back(s.opens);
  }
  EXPECT_EQ(h.home.browser_opened(), opens);
  EXPECT_TRUE(h.reports.report("foreign-ran").empty());
  EXPECT_TRUE(h.reports.report("blob-ran").empty());
  // The front end still answers, and a load within the origin goes ahead.
  EXPECT_EQ(h.reports.report("answer"), "answered null");
  EXPECT_EQ(h.reports.report("second"), "answered null");
  EXPECT_EQ(h.loads.count("committed"), 2u);
}

// ---- drops -------------------------------------------------------------------------------

// A small window of the test's own to drag from; what it offers is set per case.
struct DragSource {
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  std::vector<std::string> uris; // as text/uri-list when not empty
  std::string text;              // else as text
  bool pressed = false, begun = false, ended = false;
  int answers = 0; // the target's answers that changed the drag's action
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer p) {
  auto& s = *static_cast<DragSource*>(p);
  if (s.uris.empty()) {
    gtk_selection_data_set_text(data, s.text.c_str(), -1);
    return;
  }
  std::vector<gchar*> uris;
  for (auto& u : s.uris)
    uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void make_drag_source(DragSource& s) {
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);
  gtk_window_move(GTK_WINDOW(s.window), 0, 0);
  s.box = gtk_event_box_new();
  gtk_widget_set_size_request(s.box, 120, 120);
  gtk_container_add(GTK_CONTAINER(s.window), s.box);
  gtk_drag_source_set(s.box, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(s.box, "drag-data-get", G_CALLBACK(on_drag_data_get), &s);
  g_signal_connect(s.box, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     static_cast<DragSource*>(p)->pressed = true;
                     return FALSE;
                   }),
                   &s);
  g_signal_connect(s.box, "drag-begin",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer p) {
                     static_cast<DragSource*>(p)->begun = true;
                     g_signal_connect(context, "action-changed",
                                      G_CALLBACK(+[](GdkDragContext*, GdkDragAction, gpointer p) {
                                        ++static_cast<DragSource*>(p)->answers;
                                      }),
                                      p);
                   }),
                   &s);
  g_signal_connect(s.box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer p) {
                     static_cast<DragSource*>(p)->ended = true;
                   }),
                   &s);
  gtk_widget_show_all(s.window);
}

void offer(DragSource& s, const std::vector<std::string>& uris, const std::string& text) {
  s.uris = uris;
  s.text = text;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (uris.empty())
    gtk_target_list_add_text_targets(list, 0);
  else
    gtk_target_list_add_uri_targets(list, 0);
  gtk_drag_source_set_target_list(s.box, list);
  gtk_target_list_unref(list);
  s.pressed = s.begun = s.ended = false;
  s.answers = 0;
}

// A navigation the app let through (this handler runs only after the app's said nothing).
gboolean on_navigation_let_through(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer p) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    static_cast<std::vector<std::string>*>(p)->push_back(
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return FALSE;
}

void clear_reports(Reports& r) {
  std::lock_guard<std::mutex> l(r.mutex);
  r.stages.clear();
  r.posted.clear();
}

TEST(GtkShellPagePolicy, ADropNeverNavigatesAndThePageGetsItsDropEvents) {
  Harness h;
  DragSource source;
  std::vector<std::string> let_through;
  const fs::path dropped = h.home.root / "dropped.html";
  write(dropped, "<!doctype html><title>dropped</title><p>a dropped file</p>\n");
  const std::string file_uri = "file://" + dropped.string();
  const std::string own_page = "http://127.0.0.1:1421/second.html";
  struct Case {
    const char* name;
    std::vector<std::string> uris;
    std::string text;
    bool on_zone; // dropped on the page's drop zone, else where the page takes no drops
  };
  const std::vector<Case> cases = {
      {"file", {file_uri}, "", false},        {"link", {own_page}, "", false},
      {"text", {}, own_page, false},          {"file on zone", {file_uri}, "", true},
      {"link on zone", {own_page}, "", true},
  };
  std::map<std::string, std::string> got; // what the page read, per case on the zone
  std::size_t at = 0;
  int stage = 0;
  bool settled = false;
  int moves = 0, answers_seen = 0;
  bool takes_drops = false, nodrop_takes_drops = true;

  h.run(
      "drop",
      [&](Harness& h) {
        make_drag_source(source);
        g_signal_connect(h.view, "decide-policy", G_CALLBACK(on_navigation_let_through),
                         &let_through);
        WindowOptions nodrop;
        nodrop.label = "nodrop";
        nodrop.url = "nothing.html";
        nodrop.drag_drop = false;
        nodrop.visible = false;
        auto made = h.app->create_window(nodrop);
        ASSERT_TRUE(made.ok()) << made.error();
        takes_drops = gtk_drag_dest_get_target_list(GTK_WIDGET(h.view)) != nullptr;
        nodrop_takes_drops =
            gtk_drag_dest_get_target_list(GTK_WIDGET(h.app->find("nodrop")->web_view())) != nullptr;
      },
      [&](Harness& h) {
        if (stage == 0) {
          auto from = middle_of(source.box);
          if (!h.reports.reached("ready drop") || !from || !middle_of(GTK_WIDGET(h.view)))
            return false;
          let_through.clear();
          stage = 1;
        }
        if (at == cases.size()) {
          // A navigation after the drops goes ahead.
          if (h.last_step != "within")
            h.step("within");
          return !h.reports.report("second").empty();
        }
        if (!let_through.empty()) {
          ADD_FAILURE() << "a drop navigated: " << ::testing::PrintToString(let_through);
          return true;
        }
        const Case& c = cases[at];
        auto from = middle_of(source.box);
        auto view = middle_of(GTK_WIDGET(h.view));
        // The page's zone is 300 px square at its corner; the plain part 400 px to its right.
        const int left = view->first - gtk_widget_get_allocated_width(GTK_WIDGET(h.view)) / 2;
        const int top = view->second - gtk_widget_get_allocated_height(GTK_WIDGET(h.view)) / 2;
        const int tx = left + (c.on_zone ? 150 : 600), ty = top + 150;
        switch (stage) {
        case 1: // press on the source
          clear_reports(h.reports);
          answers_seen = 0;
          offer(source, c.uris, c.text);
          settled = false;
          h.last_step = c.name;
          EXPECT_TRUE(spawn({"xdotool", "mousemove", std::to_string(from->first),
                             std::to_string(from->second), "mousedown", "1"}));
          break;
        case 2: // pull, once the press is in
          if (!source.pressed)
            return false;
          EXPECT_TRUE(spawn({"xdotool", "mousemove", std::to_string(from->first + 10),
                             std::to_string(from->second + 10), "mousemove",
                             std::to_string(from->first + 20), std::to_string(from->second + 20)}));
          break;
        case 3: // over the page, once the drag has begun
          if (!source.begun)
            return false;
          EXPECT_TRUE(spawn({"xdotool", "mousemove", std::to_string(tx), std::to_string(ty),
                             "mousemove", std::to_string(tx + 3), std::to_string(ty + 3)}));
          break;
        case 4: // let go once the page has had a dragover there. The window system drops a
                // motion that comes before the page's answer to the last one, and the engine
                // starts each drag at the view's corner: the pointer moves after each answer.
          if (!h.reports.reached(c.on_zone ? "over zone" : "over plain")) {
            if (source.answers != answers_seen) {
              answers_seen = source.answers;
              EXPECT_TRUE(spawn({"xdotool", "mousemove", std::to_string(tx + (++moves % 2)),
                                 std::to_string(ty)}));
            }
            return false;
          }
          EXPECT_TRUE(spawn({"xdotool", "mouseup", "1"}));
          break;
        case 5: // the drag is over; a round trip to the page comes after the drop's navigation
          if (!source.ended)
            return false;
          webkit_web_view_evaluate_javascript(
              h.view, "0", -1, nullptr, nullptr, nullptr,
              [](GObject* v, GAsyncResult* r, gpointer p) {
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
                if (value != nullptr)
                  g_object_unref(value);
                *static_cast<bool*>(p) = true;
              },
              &settled);
          break;
        case 6:
          if (!settled)
            return false;
          if (!c.on_zone)
            h.step("answer");
          break;
        default:
          if (c.on_zone ? h.reports.report("dropped").empty() : h.reports.report("answer").empty())
            return false;
          got[c.name] = c.on_zone ? h.reports.report("dropped") : h.reports.report("answer");
          EXPECT_EQ(let_through, std::vector<std::string>{}) << c.name;
          ++at;
          stage = 1;
          return false;
        }
        ++stage;
        return false;
      });
  ASSERT_FALSE(h.timed_out) << "stopped at " << h.last_step << " (stage " << stage
                            << "); the page saw " << ::testing::PrintToString(h.reports.stages);
  if (source.window != nullptr)
    gtk_widget_destroy(source.window);

  EXPECT_TRUE(takes_drops);
  EXPECT_FALSE(nodrop_takes_drops);
  for (const char* name : {"file", "link", "text"})
    EXPECT_EQ(got[name], "answered null") << name;
  auto zone = [&](const char* name) {
    auto v = json::parse(got[name]);
    return v.ok() ? *v : json::Value();
  };
  const json::Value file = zone("file on zone"), link = zone("link on zone");
  ASSERT_TRUE(file.is_object()) << got["file on zone"];
  // WebKitGTK 2.50 shows the page a dropped file's types only (no file, no file: address).
  EXPECT_EQ(json::write_value(*file.find("types")), R"(["text/uri-list","text/html"])");
  EXPECT_EQ(file.find("ipc")->as_string(), "answered null");
  ASSERT_TRUE(link.is_object()) << got["link on zone"];
  EXPECT_EQ(link.find("uris")->as_string(), own_page + "\r\n");
  EXPECT_EQ(link.find("ipc")->as_string(), "answered null");
  // Only the page's own navigation after the drops reached the engine.
  EXPECT_EQ(let_through, std::vector<std::string>{own_page});
  EXPECT_EQ(h.reports.report("second"), "answered null");
}

} // namespace
} // namespace vt::shell::gtk
