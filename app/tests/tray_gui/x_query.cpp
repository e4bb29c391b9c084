#include "x_query.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vt::shell::gtk {

std::optional<XWindowFacts> query_x_window(GdkWindow *window) {
  Display *dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  ::Window xid = GDK_WINDOW_XID(window);
  XSync(dpy, False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, xid, &attrs))
    return std::nullopt;
  XWindowFacts f;
  ::Window child = 0;
  XTranslateCoordinates(dpy, xid, attrs.root, 0, 0, &f.x, &f.y, &child);
  f.width = attrs.width;
  f.height = attrs.height;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, attrs.root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i)
      if (children[i] == xid)
        f.stacking = static_cast<int>(i);
    XFree(children);
  }
  return f;
}

bool send_wm_delete(GdkWindow *window) {
  Display *dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = GDK_WINDOW_XID(window);
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev) != 0;
  XFlush(dpy);
  return sent;
}

} // namespace vt::shell::gtk
