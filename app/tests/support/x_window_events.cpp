// Reports the top-level windows of the X display as they come and go, one line each, so a test
// can answer a dialog the moment it shows and count each showing exactly:
//   ready                 once it watches (windows already showing are reported after it)
//   map <id> <name>       a window was mapped (reported once it has a name)
//   still <id> <name>     it is still mapped, every <seconds> (the argument, 3 by default)
//   unmap <id>            it went
// It ends when the display closes. Needs no window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int ignore_errors(Display*, XErrorEvent*) { return 0; } // a window may go before it is read

std::string name_of(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (name.empty()) {
    char* old = nullptr;
    if (XFetchName(display, window, &old) != 0 && old != nullptr) {
      name = old;
      XFree(old);
    }
  }
  for (char& c : name)
    c = (c == '\n' || c == '\r') ? ' ' : c;
  return name;
}

struct Shown {
  std::string name; // empty until it has one
  Clock::time_point reported;
};

void report(const char* what, Window window, const std::string& name) {
  std::printf("%s 0x%lx %s\n", what, window, name.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds every{argc > 1 ? std::atoi(argv[1]) : 3};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_window_events: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);

  std::map<Window, Shown> shown;
  auto mapped = [&](Window window) {
    XSelectInput(display, window, PropertyChangeMask);
    Shown& s = shown[window];
    s.name = name_of(display, window);
    s.reported = Clock::now();
    if (!s.name.empty())
      report("map", window, s.name);
  };
  // Windows already showing count as shown now; the grab keeps a window from being both queried
  // and reported by an event, or neither.
  XGrabServer(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  std::printf("ready\n");
  std::fflush(stdout);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root_back, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable)
        mapped(children[i]);
    }
    if (children != nullptr)
      XFree(children);
  }
  XUngrabServer(display);

  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == root) {
        mapped(event.xmap.window);
      } else if (event.type == UnmapNotify && event.xunmap.event == root) {
        if (shown.erase(event.xunmap.window) != 0)
          report("unmap", event.xunmap.window, "");
      } else if (event.type == DestroyNotify && event.xdestroywindow.event == root) {
        if (shown.erase(event.xdestroywindow.window) != 0)
          report("unmap", event.xdestroywindow.window, "");
      } else if (event.type == PropertyNotify &&
                 (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == net_name)) {
        auto it = shown.find(event.xproperty.window);
        if (it != shown.end() && it->second.name.empty()) {
          it->second.name = name_of(display, it->first);
          it->second.reported = Clock::now();
          if (!it->second.name.empty())
            report("map", it->first, it->second.name);
        }
      }
    }
    const auto now = Clock::now();
    auto next = now + every;
    for (auto& [window, s] : shown) {
      if (s.name.empty())
        continue;
      if (now - s.reported >= every) {
        report("still", window, s.name);
        s.reported = now;
      }
      next = std::min(next, s.reported + every);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    if (poll(&fd, 1, static_cast<int>(std::max<long long>(1, wait))) < 0)
      return 1;
    if ((fd.revents & (POLLERR | POLLHUP)) != 0)
      return 0;
  }
}
