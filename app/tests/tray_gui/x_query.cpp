/*
 * Asks the X server directly about GDK windows, and plays the small part of a window manager that
 * the tray tests need. The query functions reach a GdkWindow's Display and XID through GDK. They
 * call XSync first, so the server has handled any requests GDK queued before it is asked.
 * window_manager_running and tray_manager_running each open and close a Display of their own
 * instead. Iconifier keeps its own connection, which a thread started by start() watches; each
 * iconify request it sees goes into a set that requested() copies out under the mutex.
 */
#include "x_query.hpp"

#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <poll.h>

namespace vt::shell::gtk {

std::optional<XWindowFacts> query_x_window(GdkWindow* window) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  ::Window xid = GDK_WINDOW_XID(window);
  XSync(dpy, False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, xid, &attrs))
    return std::nullopt;
  XWindowFacts f;
  f.viewable = attrs.map_state == IsViewable;
  ::Window child = 0;
  // Translating the window's origin to root coordinates gives its position on screen, even when a
  // frame holds the window.
  XTranslateCoordinates(dpy, xid, attrs.root, 0, 0, &f.x, &f.y, &child);
  f.width = attrs.width;
  f.height = attrs.height;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  // XQueryTree lists the root's children bottom to top. A window reparented into a frame is not
  // among them, so its stacking stays -1.
  if (XQueryTree(dpy, attrs.root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i)
      if (children[i] == xid)
        f.stacking = static_cast<int>(i);
    XFree(children);
  }
  return f;
}

unsigned long x_window_id(GdkWindow* window) { return GDK_WINDOW_XID(window); }

namespace {

// The 32-bit items of a window property (as longs), empty when it is not there.
std::vector<long> long_property(Display* dpy, ::Window xid, const char* name) {
  std::vector<long> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 64 items from offset 0 without deleting the property, and anything beyond that
  // is dropped. Xlib hands back format-32 items as longs, so a property of any other format leaves
  // the result empty.
  if (XGetWindowProperty(dpy, xid, XInternAtom(dpy, name, False), 0, 64, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  // Data can be returned even when the format check fails, so it is freed whenever it was set.
  if (data != nullptr)
    XFree(data);
  return out;
}

} // namespace

WmView wm_view(GdkWindow* window) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  ::Window xid = GDK_WINDOW_XID(window);
  XSync(dpy, False);
  WmView view;
  // The first item of WM_STATE is the state itself; when the property is absent, the state stays
  // -1.
  std::vector<long> state = long_property(dpy, xid, "WM_STATE");
  if (!state.empty())
    view.state = state[0];
  Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
  for (long atom : long_property(dpy, xid, "_NET_WM_STATE"))
    if (static_cast<Atom>(atom) == hidden)
      view.hidden = true;
  return view;
}

bool window_manager_running() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr)
    return false;
  // Any value at all in the root's _NET_SUPPORTING_WM_CHECK counts as a running window manager.
  bool running = !long_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK").empty();
  XCloseDisplay(dpy);
  return running;
}

bool tray_manager_running() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr)
    return false;
  // The selection name carries the screen number, so screen 0 gives _NET_SYSTEM_TRAY_S0.
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
  XCloseDisplay(dpy);
  return owned;
}

bool send_wm_delete(GdkWindow* window) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = GDK_WINDOW_XID(window);
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window, which is the
  // app itself, as if a window manager had sent it. XFlush then sends it without waiting for a
  // reply.
  bool sent = XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev) != 0;
  XFlush(dpy);
  return sent;
}

struct Iconifier::Connection {
  Display* dpy = nullptr;
  Atom change_state = 0;
};

Iconifier::Iconifier() = default;

// Setting stop_ makes run return within one 50 ms poll. The connection is closed only after the
// join, because the thread reads from it until then.
Iconifier::~Iconifier() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (x_ && x_->dpy != nullptr)
    XCloseDisplay(x_->dpy);
}

bool Iconifier::start() {
  x_ = std::make_unique<Connection>();
  x_->dpy = XOpenDisplay(nullptr);
  if (x_->dpy == nullptr)
    return false;
  x_->change_state = XInternAtom(x_->dpy, "WM_CHANGE_STATE", False);
  // Clients send WM_CHANGE_STATE to the root with substructure masks, so selecting
  // SubstructureNotify on the root lets this connection receive those messages. XSync makes the
  // selection take effect before start returns.
  XSelectInput(x_->dpy, DefaultRootWindow(x_->dpy), SubstructureNotifyMask);
  XSync(x_->dpy, False);
  // The thread starts last, once the connection and the atom it reads are both set.
  thread_ = std::thread([this] { run(); });
  return true;
}

std::set<unsigned long> Iconifier::requested() const {
  std::lock_guard<std::mutex> l(mutex_);
  return requested_;
}

void Iconifier::run() {
  Display* dpy = x_->dpy;
  while (!stop_) {
    // When nothing is queued, this waits on the socket for at most 50 ms rather than blocking in
    // XNextEvent, so the loop sees stop_ soon.
    if (XPending(dpy) == 0) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    // Only a WM_CHANGE_STATE that asks for IconicState counts; every other event, including the
    // substructure notifications, is dropped.
    if (ev.type != ClientMessage || ev.xclient.message_type != x_->change_state ||
        ev.xclient.data.l[0] != IconicState)
      continue;
    {
      std::lock_guard<std::mutex> l(mutex_);
      requested_.insert(ev.xclient.window);
    }
    // The window is recorded before it is unmapped, so by the time GDK sees the unmap and reports
    // the window iconified, requested() already lists it.
    XUnmapWindow(dpy, ev.xclient.window);
    XFlush(dpy);
  }
}

} // namespace vt::shell::gtk
