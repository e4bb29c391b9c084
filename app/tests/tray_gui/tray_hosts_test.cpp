// The tray where no XEmbed tray runs, with the real GTK backend under Xvfb and a private
// D-Bus session: a StatusNotifierItem shown by a watcher and host of the test's own
// (sni_host.py), and no tray host at all, where closing the main window minimizes it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "desktop_programs.hpp"
#include "gui_harness.hpp"
#include "sni_host_client.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_setup.hpp"
#include "tray/tray_values.hpp"
#include "json/value.hpp"

namespace vt::shell::gtk {
namespace {

// Long enough that the refresh thread never wakes up during a test: the test runs the passes.
constexpr std::chrono::hours kNoRefresh{24};

// Turns a JSON array into its strings, writing "?" for any entry that is not a string so that
// entry still takes its place and shows up in a failed comparison. A null pointer or a non-array
// gives an empty vector, so a layout answer with no "outline" compares unequal to both expected
// menus instead of failing on a null pointer.
std::vector<std::string> strings(const json::Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array())
    return out;
  // Order is kept entry for entry; the expected menus below are compared as whole vectors, so a
  // moved entry fails the same way as a missing one.
  for (const auto& v : array->as_array())
    out.push_back(v.is_string() ? v.as_string() : "?");
  return out;
}

// Reads answer[object][key] as text and gives "" when either level is missing or the value is not
// a string. An absent property and an empty one therefore look the same here, which is why
// IconThemePath further down is checked by hand for being present.
std::string text_at(const json::Value& answer, const char* object, const char* key) {
  const json::Value* o = answer.find(object);
  const json::Value* v = o != nullptr ? o->find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

// The ToolTip's title: the property is (icon name, pixmaps, title, text).
std::string tooltip_title(const json::Value& answer) {
  // The ToolTip must be a four-field array; anything else returns "<no ToolTip>", which then
  // appears in the failing EXPECT_EQ message of the caller.
  const json::Value* props = answer.find("props");
  const json::Value* tip = props != nullptr ? props->find("ToolTip") : nullptr;
  if (tip == nullptr || !tip->is_array() || tip->as_array().size() != 4)
    return "<no ToolTip>";
  const auto& fields = tip->as_array();
  // The first two fields are checked inside the helper, so a caller only compares the returned
  // title and still gets a failure for a set icon name or pixmap.
  EXPECT_EQ(fields[0].as_string(), "") << "a tooltip icon name";
  EXPECT_TRUE(fields[1].is_array() && fields[1].as_array().empty()) << "a tooltip pixmap";
  // Field 2 is the title; the text in field 3 is not read.
  return fields[2].is_string() ? fields[2].as_string() : "?";
}

// An RGBA image as hosts read IconPixmap: A, R, G, B per pixel, in hex.
std::string argb_hex(const Image& image) {
  // Builds the expected IconPixmap data from the app's own default icon so the test does not
  // depend on the icon's actual pixels.
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Steps one 4-byte RGBA pixel at a time; the i + 3 bound drops a trailing partial pixel. The
  // inner order takes alpha first, then red, green and blue: bytes 12 34 56 ff become "ff123456".
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    for (std::size_t k : {i + 3, i, i + 1, i + 2}) {
      // High nibble first, then low, so each byte becomes two lowercase digits and a 32 by 32 icon
      // gives 1024 pixels times 8 characters, 8192 characters.
      out += digits[image.rgba[k] >> 4];
      out += digits[image.rgba[k] & 15];
    }
  return out;
}

// The menu outline with no pending approvals: "----" marks a separator and "(disabled)" an entry
// that cannot be chosen. Both the first layout and the layout read after the page pushed its list,
// but before any refresh, must equal it.
const std::vector<std::string> kEmptyMenu = {
    "Open Vantrel Desktop",
    "Open Approvals",
    "----",
    "No pending approvals (disabled)",
    "----",
    "Quit",
};

// The outline once two requests are pending: each becomes a submenu titled by its bracketed tag
// and names, whose children, indented two spaces, are the summary, a separator, approve and deny.
// The click "[WRITE] files · delete/Approve with Vantrel" further down picks a child by this
// "title/entry" path.
const std::vector<std::string> kTwoRequests = {
    "Open Vantrel Desktop",
    "Open Approvals",
    "----",
    "[WRITE] files · delete",
    "  Delete the old reports (disabled)",
    "  ----",
    "  Approve with Vantrel",
    "  Deny",
    "[READ] mail_box · send_all",
    "  Send the q3_report (disabled)",
    "  ----",
    "  Approve with Vantrel",
    "  Deny",
    "----",
    "Quit",
};

// Steps in order: the item registers, its properties and menu are read, the page pushes its list,
// one refresh pass updates menu, title and tooltip, then the menu entries and Activate are used
// and Quit ends the loop.
TEST(GtkSni, ItemRegistersMenuFollowsRefreshEntriesReachTheActions) {
  SniHost host;
  // The helper's default mode runs a watcher with a host, so the item counts as shown and closing
  // the main window hides it rather than minimising it.
  ASSERT_TRUE(host.start()) << "the watcher did not start: " << host.last_error();
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  // Filled in by the driver lambda and checked only after run_shell has returned, so every
  // assertion runs after the event loop has ended.
  struct Seen {
    std::optional<json::Value> item, props, first, before_refresh, after, props_after;
    std::optional<json::Value> signals_before, signals_after, token;
    bool page_ready = false, refreshed = false;
    std::string verdicts;
    bool hidden_by_close = false, shown_by_show = false, shown_by_approvals = false;
    bool shown_by_activate = false, quit_ended_loop = false;
    std::string icon_hex;
    std::string error;
  } seen;
  // Asks the host afresh each time it is called, so wait_until can poll it; a missing answer gives
  // an empty vector and polling goes on.
  auto outline = [&] {
    auto layout = host.ask("layout");
    return layout ? strings(layout->find("outline")) : std::vector<std::string>{};
  };

  // Setting up with kNoRefresh keeps the refresh thread asleep, so the menu changes only at the
  // explicit tray_refresh_pass below and the before and after snapshots are taken on either side
  // of it.
  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        // Taken before anything else so the expected IconPixmap data comes from the same image the
        // app hands to the tray.
        if (auto icon = app.default_window_icon())
          seen.icon_hex = argb_hex(*icon);
        // Waits up to 25 seconds for the item to register; with no answer the helper's error is
        // kept and the driver stops, leaving the later assertions to report it.
        seen.item = host.ask("item 20", std::chrono::seconds(25));
        if (!seen.item) {
          seen.error = host.last_error();
          return;
        }
        // Baseline read before the page reports: the title, the tooltip and the menu still show no
        // pending approvals.
        seen.props = host.ask("props");
        seen.first = host.ask("layout");
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        // The pushed list reaches the item only with the next refresh.
        seen.before_refresh = host.ask("layout");
        // The signal counts before the pass, where NewToolTip must not have been sent yet.
        seen.signals_before = host.ask("signals");
        // Runs the pass the sleeping refresh thread would run; the menu is polled until it
        // matches, since the host reads the new layout on its own time.
        tray::tray_refresh_pass(app);
        seen.refreshed = wait_until([&] { return outline() == kTwoRequests; }, kStepTime);
        seen.after = host.ask("layout");
        seen.props_after = host.ask("props");
        // A host that re-reads the tooltip only when told hears of the new count.
        wait_until(
            [&] {
              seen.signals_after = host.ask("signals");
              return seen.signals_after && seen.signals_after->find("counts")->find("NewToolTip");
            },
            kStepTime);
        // Stopping here when the menu never changed skips the clicks, but the snapshots already
        // taken still feed the menu and property assertions.
        if (!seen.refreshed)
          return;
        // Plasma hands over a token before it activates the item.
        seen.token = host.ask("token vantrel-test-token");

        // Chooses approve in the first request's submenu; the page's "main-events" report must
        // then equal kApproveFirstVerdict.
        host.ask("click [WRITE] files · delete/Approve with Vantrel");
        wait_until([&] { return !pages.report("main-events").empty(); }, kStepTime);
        seen.verdicts = pages.report("main-events");

        // The host shows the item, so closing hides the window; the menu brings it back.
        seen.hidden_by_close = send_close_request(app, "main") &&
                               wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host.ask("click Open Vantrel Desktop");
        seen.shown_by_show = wait_until([&] { return visible(app, "main"); }, kStepTime);
        send_close_request(app, "main");
        wait_until([&] { return !visible(app, "main"); }, kStepTime);
        host.ask("click Open Approvals");
        seen.shown_by_approvals = wait_until([&] { return visible(app, "main"); }, kStepTime);
        // A host's left click.
        send_close_request(app, "main");
        wait_until([&] { return !visible(app, "main"); }, kStepTime);
        // Activate is what a host sends on a left click on the item.
        host.ask("activate");
        seen.shown_by_activate = wait_until([&] { return visible(app, "main"); }, kStepTime);

        // Once the loop has ended, run_on_main_thread no longer succeeds, so polling it shows that
        // Quit stopped the loop and not just closed windows.
        host.ask("click Quit");
        seen.quit_ended_loop =
            wait_until([&] { return !app.run_on_main_thread([] {}).ok(); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  // Quit must end the application with exit code 0.
  EXPECT_EQ(code.value(), 0);
  ASSERT_TRUE(seen.item.has_value()) << "no item registered: " << seen.error;
  ASSERT_TRUE(seen.props.has_value()) << host.last_error();
  EXPECT_EQ(text_at(*seen.props, "props", "Id"), "vantrel-desktop-tray");
  EXPECT_EQ(text_at(*seen.props, "props", "Status"), "Active");
  // With no pending approvals the title and the tooltip title carry the same text; both must
  // change together after the refresh.
  EXPECT_EQ(text_at(*seen.props, "props", "Title"), "Vantrel Desktop · no pending approvals");

  EXPECT_EQ(text_at(*seen.props, "props", "Category"), "ApplicationStatus");
  EXPECT_EQ(text_at(*seen.props, "props", "Menu"), "/MenuBar");
  EXPECT_EQ(tooltip_title(*seen.props), "Vantrel Desktop · no pending approvals");
  // The default window icon as ARGB32 in network byte order, and no icon by name.
  ASSERT_FALSE(seen.icon_hex.empty()) << "the configuration has no default window icon";
  // An empty IconName means hosts are to use IconPixmap; text_at would also return "" for an
  // absent property.
  EXPECT_EQ(text_at(*seen.props, "props", "IconName"), "");
  const json::Value* theme_path = seen.props->find("props")->find("IconThemePath");
  EXPECT_TRUE(theme_path != nullptr && theme_path->is_string() && theme_path->as_string().empty())
      << "IconThemePath is not an empty string";
  // Exactly one pixmap, given as (width, height, data).
  const json::Value* pixmaps = seen.props->find("props")->find("IconPixmap");
  ASSERT_TRUE(pixmaps != nullptr && pixmaps->is_array() && pixmaps->as_array().size() == 1);
  const auto& pixmap = pixmaps->as_array()[0].as_array();
  ASSERT_EQ(pixmap.size(), 3u);
  // Both sides must be 32, so the default icon's hex must also hold 32 by 32 pixels for the data
  // comparison to pass.
  EXPECT_EQ(pixmap[0].as_unsigned(), 32u);
  EXPECT_EQ(pixmap[1].as_unsigned(), 32u);
  EXPECT_EQ(pixmap[2].as_string(), seen.icon_hex);
  // The overlay and attention pixmaps must be present as empty arrays, not missing.
  for (const char* none : {"OverlayIconPixmap", "AttentionIconPixmap"}) {
    const json::Value* other = seen.props->find("props")->find(none);
    EXPECT_TRUE(other != nullptr && other->is_array() && other->as_array().empty()) << none;
  }

  ASSERT_TRUE(seen.first.has_value()) << host.last_error();
  EXPECT_EQ(strings(seen.first->find("outline")), kEmptyMenu);
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  ASSERT_TRUE(seen.before_refresh.has_value());
  EXPECT_EQ(strings(seen.before_refresh->find("outline")), kEmptyMenu);
  ASSERT_TRUE(seen.after.has_value());
  EXPECT_EQ(strings(seen.after->find("outline")), kTwoRequests);
  ASSERT_TRUE(seen.refreshed);
  // The layout revision must change with the refresh, since hosts that cache the menu are expected
  // to fetch it again only when it changes.
  EXPECT_NE(seen.after->find("revision")->as_unsigned(),
            seen.first->find("revision")->as_unsigned());
  ASSERT_TRUE(seen.props_after.has_value());
  EXPECT_EQ(text_at(*seen.props_after, "props", "Title"), "Vantrel Desktop · 2 pending approvals");
  EXPECT_EQ(tooltip_title(*seen.props_after), "Vantrel Desktop · 2 pending approvals");
  ASSERT_TRUE(seen.signals_before.has_value()) << host.last_error();
  // No NewToolTip before the count changed: the signal must follow a count change only.
  EXPECT_EQ(seen.signals_before->find("counts")->find("NewToolTip"), nullptr)
      << "NewToolTip before the count changed";
  ASSERT_TRUE(seen.signals_after.has_value()) << host.last_error();
  const json::Value* new_tooltip = seen.signals_after->find("counts")->find("NewToolTip");
  // Exactly one NewToolTip for the single change from zero to two pending.
  EXPECT_TRUE(new_tooltip != nullptr && new_tooltip->as_unsigned() == 1)
      << "NewToolTip once for the new count";
  EXPECT_TRUE(seen.token.has_value()) << "ProvideXdgActivationToken: " << host.last_error();

  EXPECT_EQ(seen.verdicts, kApproveFirstVerdict);
  EXPECT_TRUE(seen.hidden_by_close);
  EXPECT_TRUE(seen.shown_by_show);
  EXPECT_TRUE(seen.shown_by_approvals);
  EXPECT_TRUE(seen.shown_by_activate) << "Activate did not show the main window";
  EXPECT_TRUE(seen.quit_ended_loop) << "Quit did not end the event loop";
}

// The watcher runs, but close hides the window only while a host shows the item; a host
// that leaves while the window is hidden brings the window back, and so does the watcher
// going away; a watcher that comes back gets the item again.
TEST(GtkSniHost, CloseHidesOnlyWhileAHostShowsTheItem) {
  // WatcherNoHost runs a watcher with no host registered, so the item registers but is not shown
  // and closing must minimise.
  SniHost host;
  ASSERT_TRUE(host.start(SniHost::Mode::WatcherNoHost))
      << "the watcher did not start: " << host.last_error();
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  // Records the minimise requests it receives by X window id; the test matches them against the
  // main window's id.
  Iconifier wm;
  ASSERT_TRUE(wm.start()) << "no X display";

  struct Seen {
    bool registered = false, page_ready = false, shown_without_host = true;
    bool close_minimized = false, visible_after_close = false, restored = false;
    bool shown_with_host = false, close_hid = false;
    bool shown_after_leave = true, back_after_leave = false, close_minimized_again = false;
    bool hid_before_watcher_left = false, back_after_watcher_left = false;
    bool registered_again = false, shown_with_new_watcher = false, close_hid_again = false;
    bool back_after_name_left = false, shown_after_name_left = true;
    bool close_minimized_without_name = false, shown_with_name_back = false;
    std::string error;
  } seen;

  // Closes the main window and reports whether it becomes invisible within the step time; used
  // only where a host shows the item.
  auto close_and_wait_hidden = [](App& app) {
    return send_close_request(app, "main") &&
           wait_until([&] { return !visible(app, "main"); }, kStepTime);
  };

  auto code = run_shell(
      [](App& app) { return tray::setup_tray(app, kNoRefresh); },
      [&](App& app) {
        seen.registered = host.ask("item 20", std::chrono::seconds(25)).has_value();
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.registered || !seen.page_ready) {
          seen.error = host.last_error();
          return;
        }
        // Taken before any close so the minimise requests can be matched to this window.
        unsigned long xid = x_window_of(app, "main");
        // The item's replies have all come in once the watcher answered "item".
        wait_until([&] { return tray_shown(app); }, std::chrono::seconds(1));
        seen.shown_without_host = tray_shown(app);
        // No host shows the item: the close must ask the window manager to minimise and leave the
        // window visible.
        send_close_request(app, "main");
        seen.close_minimized = wait_until(
            [&] { return wm.requested().count(xid) != 0 && minimized(app, "main"); }, kStepTime);
        seen.visible_after_close = visible(app, "main");
        // Restores the window so the next close starts from a window that is shown and not
        // minimised.
        tray::show_main_window(app);
        seen.restored = wait_until([&] { return !minimized(app, "main"); }, kStepTime);

        // A host registering after the item must be noticed without the item registering again.
        host.ask("host on");
        seen.shown_with_host = wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.close_hid = close_and_wait_hidden(app);

        // The host leaves while the window is hidden: the window must come back and the tray must
        // stop counting as shown.
        host.ask("host off");
        seen.back_after_leave = wait_until([&] { return reachable(app, "main"); }, kStepTime);
        seen.shown_after_leave = tray_shown(app);
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);
        // With the host gone, a close must minimise again and keep the window visible.
        send_close_request(app, "main");
        seen.close_minimized_again =
            wait_until([&] { return minimized(app, "main"); }, kStepTime) && visible(app, "main");
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);

        host.ask("host on");
        wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.hid_before_watcher_left = close_and_wait_hidden(app);
        // The watcher going away, with its host still claimed, must also bring the hidden window
        // back.
        host.ask("watcher off");
        seen.back_after_watcher_left =
            wait_until([&] { return reachable(app, "main"); }, kStepTime);

        // A new watcher must get the item again without the app being restarted.
        host.ask("watcher on");
        seen.registered_again = host.ask("item 20", std::chrono::seconds(25)).has_value();
        seen.shown_with_new_watcher = wait_until([&] { return tray_shown(app); }, kStepTime);
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);
        seen.close_hid_again = close_and_wait_hidden(app);

        // The host's own name leaves while the watcher goes on claiming a host, as kded5's
        // and Debian's watchers do when a host dies.
        host.ask("hostname off");
        // Only the host's bus name leaving is enough to bring the window back, even while the
        // watcher still reports a host.
        seen.back_after_name_left = wait_until([&] { return reachable(app, "main"); }, kStepTime);
        seen.shown_after_name_left = tray_shown(app);
        tray::show_main_window(app);
        wait_until([&] { return !minimized(app, "main") && reachable(app, "main"); }, kStepTime);
        send_close_request(app, "main");
        seen.close_minimized_without_name =
            wait_until([&] { return minimized(app, "main"); }, kStepTime) && visible(app, "main");
        // The name returning must make the tray count as shown again.
        host.ask("hostname on");
        seen.shown_with_name_back = wait_until([&] { return tray_shown(app); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.registered) << "no item registered: " << seen.error;
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  // Shown with no host registered would have made the first close hide the window with nothing on
  // screen to bring it back.
  EXPECT_FALSE(seen.shown_without_host) << "shown with no host registered";
  EXPECT_TRUE(seen.close_minimized) << "closing with no host did not minimize";
  EXPECT_TRUE(seen.visible_after_close) << "closing with no host hid the window";
  EXPECT_TRUE(seen.restored);
  EXPECT_TRUE(seen.shown_with_host) << "a host registering later was not noticed";
  EXPECT_TRUE(seen.close_hid) << "closing while a host shows the item did not hide";
  EXPECT_TRUE(seen.back_after_leave) << "the window stayed hidden after the host left";
  EXPECT_FALSE(seen.shown_after_leave);
  EXPECT_TRUE(seen.close_minimized_again) << "closing after the host left did not minimize";
  EXPECT_TRUE(seen.hid_before_watcher_left);
  EXPECT_TRUE(seen.back_after_watcher_left) << "the window stayed hidden after the watcher left";
  EXPECT_TRUE(seen.registered_again) << "the item did not register with the new watcher";
  EXPECT_TRUE(seen.shown_with_new_watcher);
  EXPECT_TRUE(seen.close_hid_again);
  EXPECT_TRUE(seen.back_after_name_left) << "the window stayed hidden after the host's name left";
  // tray_shown must follow the host's name on the bus, not the watcher's claim alone.
  EXPECT_FALSE(seen.shown_after_name_left) << "shown on the watcher's word alone";
  EXPECT_TRUE(seen.close_minimized_without_name);
  EXPECT_TRUE(seen.shown_with_name_back) << "the host's name coming back was not noticed";
}

// A watcher whose object is not up yet refuses the registration: it is sent again after a
// short back-off, with no host signal; once the back-off has given up, the watcher's next
// host signal sends it again.
TEST(GtkSniHost, ARefusedRegistrationIsSentAgain) {
  SniHost host;
  // Default mode, so a host is present and the later "host on" is the host signal that sends the
  // registration again.
  ASSERT_TRUE(host.start()) << "the watcher did not start: " << host.last_error();

  struct Seen {
    bool first = false, after_backoff = false, before_signal = true, after_signal = false;
  } seen;
  auto code =
      run_shell([](App& app) { return tray::setup_tray(app, kNoRefresh); },
                [&](App&) {
                  seen.first = host.ask("item 20", std::chrono::seconds(25)).has_value();
                  if (!seen.first)
                    return;
                  // Off, refuse, on: the new watcher refuses at first, so the item registers only
                  // if it is sent again after a refusal.
                  host.ask("watcher off");
                  host.ask("watcher refuse 1");
                  host.ask("watcher on");
                  // Must register within 15 seconds, through the back-off alone, since no host
                  // signal is sent here.
                  seen.after_backoff = host.ask("item 10", std::chrono::seconds(15)).has_value();
                  // Refused for longer than the whole back-off.
                  host.ask("watcher off");
                  // Refused for longer than the back-off, so it gives up before the watcher
                  // accepts.
                  host.ask("watcher refuse 14");
                  host.ask("watcher on");
                  // Only the driver thread sleeps; the app's event loop keeps running while the
                  // back-off runs out.
                  g_usleep(15 * G_USEC_PER_SEC);
                  // No item is expected here: nothing after the back-off gave up may send the
                  // registration.
                  seen.before_signal = host.ask("item 0").has_value();
                  // A host signal from the watcher must send the registration once more.
                  host.ask("host on");
                  seen.after_signal = host.ask("item 10", std::chrono::seconds(15)).has_value();
                });

  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(seen.first) << "no item registered: " << host.last_error();
  EXPECT_TRUE(seen.after_backoff) << "a refused registration was not sent again";
  EXPECT_FALSE(seen.before_signal) << "registered while the watcher refused";
  EXPECT_TRUE(seen.after_signal) << "the watcher's host signal did not bring the item back";
}

// Where gtk-sni-tray-standalone --top --beginning -s 30 draws its first item.
constexpr int kHostIconSize = 30;

// How many pixels of the host's first item slot are of the icon's blue.
int icon_pixels_on_host(App& app) {
  // Stays -1 when the main-thread call or the root-window capture fails; otherwise counts blue
  // pixels, from 0 to 900.
  int count = -1;
  (void)app.run_on_main_thread([&] {
    // The bar is started at the top and at the beginning, so its first item slot is the 30 by 30
    // square at the root window's origin. GDK is used on the event-loop thread.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, kHostIconSize,
                                                 kHostIconSize);
    if (shot == nullptr)
      return;
    count = 0;
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    for (int y = 0; y < kHostIconSize; ++y)
      for (int x = 0; x < kHostIconSize; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        // Blue at least 150 and red at most 120, green ignored: (40, 90, 200) counts, (200, 200,
        // 200) does not.
        if (p[2] >= 150 && p[0] <= 120)
          ++count;
      }
    g_object_unref(shot);
  });
  return count;
}

// Debian's own watcher and host: the host draws the item, reads its menu and tooltip, and a
// left click on the drawn icon shows the hidden main window. The menu entries are chosen
// over D-Bus as the host does when the user picks one.
TEST(GtkSniDebian, HostDrawsTheItemAndALeftClickShowsTheWindow) {
  // The system's own watcher must have taken its name, seen through its ProtocolVersion property,
  // before the bar starts, or the bar's host would have nothing to register with.
  Program watcher({"status-notifier-watcher"});
  ASSERT_TRUE(watcher.started()) << "status-notifier-watcher did not start";
  ASSERT_TRUE(wait_until([] { return watcher_property("ProtocolVersion").has_value(); }, kStepTime))
      << "the watcher did not take its name";
  Program bar(
      {"gtk-sni-tray-standalone", "--top", "--beginning", "--size", std::to_string(kHostIconSize)});
  ASSERT_TRUE(bar.started()) << "gtk-sni-tray-standalone did not start";
  // The item is set up only after the host has registered, so the tray counts as shown from the
  // start.
  ASSERT_TRUE(wait_until(
      [] { return watcher_property("IsStatusNotifierHostRegistered") == "true"; }, kStepTime))
      << "the host did not register";
  SniHost client;
  // Client mode only reads the item, its menu and properties and chooses entries; the watcher and
  // host are the system programs above.
  ASSERT_TRUE(client.start(SniHost::Mode::Client)) << client.last_error();
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";

  struct Seen {
    bool shown = false, drawn = false, page_ready = false, refreshed = false;
    int pixels_before = -1, pixels_after = -1;
    std::optional<json::Value> item, first, props_after;
    std::string registered, verdicts, error, last_outline;
    bool hidden_by_close = false, shown_by_click = false, quit_ended_loop = false;
  } seen;
  auto outline = [&] {
    auto layout = client.ask("layout");
    return layout ? strings(layout->find("outline")) : std::vector<std::string>{};
  };

  auto code = run_shell(
      [&](App& app) {
        // Measured in setup, before setup_tray creates the item, so the slot's blue count before
        // the icon must be 0.
        seen.pixels_before = icon_pixels_on_host(app);
        return tray::setup_tray(app, kNoRefresh);
      },
      [&](App& app) {
        // With a host registered before setup, tray_shown must become true.
        seen.shown = wait_until([&] { return tray_shown(app); }, kStepTime);
        seen.item = client.ask("item 20", std::chrono::seconds(25));
        if (!seen.item) {
          seen.error = client.last_error();
          return;
        }
        // The watcher's registered list must contain the bus name the item registered from.
        seen.registered = watcher_property("RegisteredStatusNotifierItems").value_or("");
        // More than 100 of the slot's 900 pixels in blue counts as the icon being drawn.
        seen.drawn = wait_until([&] { return icon_pixels_on_host(app) > 100; }, kStepTime);
        seen.pixels_after = icon_pixels_on_host(app);
        seen.first = client.ask("layout");
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        tray::tray_refresh_pass(app);
        // The host reads the new menu too, and under load that can take a while.
        seen.refreshed = wait_until([&] { return outline() == kTwoRequests; }, kPageTime);
        seen.props_after = client.ask("props");
        // Kept only for the failure message if the menu never matched.
        for (const auto& line : outline())
          seen.last_outline += line + "\n";

        client.ask("click [WRITE] files · delete/Approve with Vantrel");
        wait_until([&] { return !pages.report("main-events").empty(); }, kStepTime);
        seen.verdicts = pages.report("main-events");

        seen.hidden_by_close = send_close_request(app, "main") &&
                               wait_until([&] { return !visible(app, "main"); }, kStepTime);
        // A left click at (15, 15), the centre of the bar's first slot, where the icon was drawn.
        std::string middle = std::to_string(kHostIconSize / 2);
        run_tool({"xdotool", "mousemove", middle, middle, "click", "1"});
        seen.shown_by_click = wait_until([&] { return visible(app, "main"); }, kStepTime);

        client.ask("click Quit");
        seen.quit_ended_loop =
            wait_until([&] { return !app.run_on_main_thread([] {}).ok(); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  EXPECT_TRUE(seen.shown) << "shown_by_host() stayed false with a host";
  ASSERT_TRUE(seen.item.has_value()) << "no item registered: " << seen.error;
  const json::Value* bus = seen.item->find("bus");
  ASSERT_TRUE(bus != nullptr && bus->is_string());
  // The registered entry is matched by the item's bus name, found anywhere in the watcher's list.
  EXPECT_NE(seen.registered.find(bus->as_string()), std::string::npos) << seen.registered;
  EXPECT_EQ(seen.pixels_before, 0) << "the host's slot shows blue before the item exists";
  EXPECT_TRUE(seen.drawn) << "the host did not draw the icon; blue pixels: " << seen.pixels_after;
  ASSERT_TRUE(seen.first.has_value()) << client.last_error();
  EXPECT_EQ(strings(seen.first->find("outline")), kEmptyMenu);
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  EXPECT_TRUE(seen.refreshed) << "the menu after the refresh:\n"
                              << seen.last_outline << "pending count "
                              << tray::TRAY_PENDING_COUNT.load();
  ASSERT_TRUE(seen.props_after.has_value()) << client.last_error();
  EXPECT_EQ(tooltip_title(*seen.props_after), "Vantrel Desktop · 2 pending approvals");
  EXPECT_EQ(seen.verdicts, kApproveFirstVerdict);
  EXPECT_TRUE(seen.hidden_by_close);
  EXPECT_TRUE(seen.shown_by_click) << "a left click on the host's icon did not show the window";
  EXPECT_TRUE(seen.quit_ended_loop) << "Quit did not end the event loop";
}

// No watcher and no tray host run: setup must still succeed, the tray must exist without counting
// as shown, and every close must minimise.
TEST(GtkNoTrayHost, ClosingMainMinimizesItAndItCanBeShownAgain) {
  TestPages pages("hosts");
  ASSERT_TRUE(pages.start()) << "127.0.0.1:1421 is taken";
  Iconifier wm;
  ASSERT_TRUE(wm.start()) << "no X display";

  struct Seen {
    bool setup_ok = false, page_ready = false, tray_exists = false, tray_shown = true;
    bool close_asked_iconify = false, minimized = false, still_visible = false;
    bool still_viewable = true, alive_after_close = false;
    bool shown_again = false, restored = false, viewable_again = false;
    bool second_close_minimized = false;
  } seen;

  auto code = run_shell(
      [&](App& app) {
        // Kept so the assertion can tell a failed setup apart from a failure later in the run.
        Status s = tray::setup_tray(app, kNoRefresh);
        seen.setup_ok = s.ok();
        return s;
      },
      [&](App& app) {
        seen.page_ready = wait_until([&] { return pages.reached("main-ready"); }, kPageTime);
        if (!seen.page_ready)
          return;
        // The tray exists even though no host can show it; shown_by_host() must be false.
        auto tray = app.tray_by_id(tray::kTrayId);
        seen.tray_exists = tray != nullptr;
        seen.tray_shown = tray && tray->shown_by_host();
        unsigned long xid = x_window_of(app, "main");

        // The close must reach the window manager as a minimise request for this window's X id.
        seen.close_asked_iconify =
            send_close_request(app, "main") &&
            wait_until([&] { return wm.requested().count(xid) != 0; }, kStepTime);
        seen.minimized = wait_until([&] { return minimized(app, "main"); }, kStepTime);
        // Still visible to the app yet not viewable on the X server: minimised by the window
        // manager, not hidden by the app.
        seen.still_visible = visible(app, "main");
        auto facts = x_facts(app, "main");
        seen.still_viewable = facts && facts->viewable;
        seen.alive_after_close = app.window("main") != nullptr;

        // As the taskbar or the menu's "show" would.
        tray::show_main_window(app);
        // The window must leave the minimised state, stay visible and become viewable on the X
        // server again.
        seen.restored = wait_until([&] { return !minimized(app, "main"); }, kStepTime);
        seen.shown_again = visible(app, "main");
        seen.viewable_again = wait_until(
            [&] {
              auto f = x_facts(app, "main");
              return f && f->viewable;
            },
            kStepTime);

        // A second close must minimise again, so the first restore left no state that turns later
        // closes into hides.
        send_close_request(app, "main");
        seen.second_close_minimized = wait_until([&] { return minimized(app, "main"); }, kStepTime);
      });

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  EXPECT_TRUE(seen.setup_ok) << "the tray is set up without a host";
  ASSERT_TRUE(seen.page_ready) << "the page did not report; stages: " << pages.stages();
  EXPECT_TRUE(seen.tray_exists);
  EXPECT_FALSE(seen.tray_shown);
  EXPECT_TRUE(seen.close_asked_iconify) << "closing did not ask to minimize the window";
  EXPECT_TRUE(seen.minimized);
  EXPECT_TRUE(seen.still_visible) << "the window was hidden";
  EXPECT_FALSE(seen.still_viewable) << "the stand-in window manager did not minimize it";
  EXPECT_TRUE(seen.alive_after_close);
  EXPECT_TRUE(seen.restored);
  EXPECT_TRUE(seen.shown_again);
  EXPECT_TRUE(seen.viewable_again);
  EXPECT_TRUE(seen.second_close_minimized);
}

} // namespace
} // namespace vt::shell::gtk
