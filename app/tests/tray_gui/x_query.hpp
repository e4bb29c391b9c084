#pragma once
// What the X server says about a GDK window, and a window manager's close request. Kept apart
// from the other test code: the Xlib headers define macros that clash with it.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gdk/gdk.h>

namespace vt::shell::gtk {

struct XWindowFacts {
  int x = 0, y = 0, width = 0, height = 0; // on the root window
  int stacking = -1;                       // index among the root's children, bottom to top
  bool viewable = false;                   // mapped, and so on screen
};

std::optional<XWindowFacts> query_x_window(GdkWindow* window);
unsigned long x_window_id(GdkWindow* window);

// What the window manager last wrote of the window: its WM_STATE (0 withdrawn, 1 normal,
// 3 iconic; -1 when there is none), and whether _NET_WM_STATE holds _NET_WM_STATE_HIDDEN.
struct WmView {
  long state = -1;
  bool hidden = false;
};
WmView wm_view(GdkWindow* window);

// Whether a window manager has announced itself on the root window (_NET_SUPPORTING_WM_CHECK),
// asked on a connection of its own.
bool window_manager_running();

// Whether an XEmbed tray manager owns the default screen's tray selection, asked on a
// connection of its own (before GTK has one).
bool tray_manager_running();

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
bool send_wm_delete(GdkWindow* window);

// The one thing a window manager does that the tests need: on its own X connection, it
// takes a client's request to iconify a window (WM_CHANGE_STATE, IconicState) and unmaps
// that window, as a window manager would. GDK then reports the window iconified; mapping it
// again is the client's own doing, as without a window manager.
class Iconifier {
public:
  Iconifier();
  ~Iconifier();
  bool start(); // opens DISPLAY
  // The windows whose iconify was asked for, so far.
  std::set<unsigned long> requested() const;

private:
  void run();

  struct Connection;
  std::unique_ptr<Connection> x_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::set<unsigned long> requested_;
};

} // namespace vt::shell::gtk
