#!/usr/bin/python3
"""A StatusNotifierWatcher and host for the tray tests, on the session bus it is given.

It owns org.kde.StatusNotifierWatcher, records the items that register, and answers one
command per line on standard input with one JSON line on standard output:

  item SECONDS          wait for an item; {"bus": ..., "path": ...}
  props                 the item's org.kde.StatusNotifierItem properties
  layout [PATH]         the item's menu (at PATH, without reading the item's properties, when
                        given): {"revision": n, "items": [tree], "outline": [lines]},
                        each node {"id", "label", "enabled", "type", "children"} with the
                        label as a host shows it; the outline has one line per entry,
                        children indented by two spaces, "----" for a separator and
                        " (disabled)" after a disabled entry
  click LABEL/LABEL...  sends the Event "clicked" to the entry at that label path
  activate              calls the item's Activate(0, 0), as a host does for a left click
  token TEXT            calls the item's ProvideXdgActivationToken(TEXT), as Plasma does
  signals               how many of each signal the item has sent so far: {"counts": {...}}
  host on|off           a host registers with the watcher, or the last one leaves
  hostname off|on       the host's own bus name leaves (the watcher still claims the host, as
                        kded5's does), or comes back
  watcher off|on        gives up the watcher's name (forgetting the items), or takes it again
  watcher refuse SECS   from now on for SECS seconds, RegisterStatusNotifierItem fails with
                        UnknownObject, as a watcher does whose object is not up yet
  quit                  ends the host

As a host does, it reads an item's properties once the item registers while a host is
registered, and every item's when "host on" registers one; with --no-read it never reads an item
by itself (a bar that took the watcher over and shows nothing).
With --no-host it starts with no host registered (IsStatusNotifierHostRegistered false); with
--no-host-name it claims a host but owns no host's bus name, as GNOME Shell's extension does.
With --standby it owns its host's name, registers that host with the watcher that runs, and
waits in the queue for the watcher's name, taking it when that watcher ends (a second bar); it is
ready once queued.
With --client it is no watcher: it finds the item through the watcher that runs (another
program's), and only "item", "props", "layout", "click", "activate", "token" and "signals"
apply.
In "props", pixmaps are [width, height, hex of the ARGB bytes].

Every answer carries "ok"; a failure is {"ok": false, "error": text}.
"""

import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402



def wait_scale():
    """The test runner's factor for hang guards (VANTREL_TEST_WAIT_SCALE, at least 1)."""
    try:
        return max(1.0, float(os.environ.get("VANTREL_TEST_WAIT_SCALE", "1")))
    except ValueError:
        return 1.0


WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
CALL_MS = int(5000 * wait_scale())

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Host:
    def __init__(self, loop, host_registered, client, no_host_name=False, reads=True,
                 standby=False):
        self.loop = loop
        self.client = client
        self.host_registered = host_registered
        self.reads = reads
        self.said_ready = False
        self.owner_id = 0
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []  # (bus name, object path), in registration order
        self.waiting = None  # (deadline source, reply) while "item" waits
        self.pending_owned = None  # while "watcher on" waits for the name
        self.signals = {}  # member -> count, of the item interface's signals
        self.refuse_until = 0  # monotonic microseconds
        self.bus.signal_subscribe(None, ITEM_IFACE, None, None, None, Gio.DBusSignalFlags.NONE,
                                  self.on_item_signal)
        self.host_name_id = 0
        if client:
            reply({"ok": True, "ready": True})
            return
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call,
                                 self.on_get, None)
        self.owned = False
        if not no_host_name:
            self.set_host_name(True)
        if standby:
            self.bus.call(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierHost",
                          GLib.Variant("(s)", (self.host_name(),)), None,
                          Gio.DBusCallFlags.NONE, CALL_MS, None, None, None)
        self.own_watcher()

    # ---- the watcher ----

    def own_watcher(self):
        # Without DO_NOT_QUEUE the request waits in the queue while another watcher runs.
        self.owner_id = Gio.bus_own_name_on_connection(self.bus, WATCHER,
                                                       Gio.BusNameOwnerFlags.NONE,
                                                       self.on_owned, self.on_queued)

    def say_ready(self):
        if not self.said_ready:
            self.said_ready = True
            reply({"ok": True, "ready": True})

    def on_queued(self, _bus, _name):
        self.say_ready()

    def on_owned(self, _bus, _name):
        self.owned = True
        if not self.said_ready:
            self.say_ready()
        elif self.pending_owned is not None:
            self.pending_owned = None
            reply({"ok": True})

    def set_watcher(self, on):
        if on:
            self.pending_owned = True
            self.own_watcher()
            return None
        Gio.bus_unown_name(self.owner_id)
        self.items = []
        return {"ok": True}

    def host_name(self):
        return "org.kde.StatusNotifierHost-%d" % os.getpid()

    def set_host_name(self, on):
        if on:
            self.host_name_id = Gio.bus_own_name_on_connection(
                self.bus, self.host_name(), Gio.BusNameOwnerFlags.NONE, None, None)
        elif self.host_name_id:
            Gio.bus_unown_name(self.host_name_id)
            self.host_name_id = 0
        return {"ok": True}

    def on_item_signal(self, _bus, _sender, _path, _iface, member, _params):
        self.signals[member] = self.signals.get(member, 0) + 1

    def set_host(self, on):
        self.host_registered = on
        signal = "StatusNotifierHostRegistered" if on else "StatusNotifierHostUnregistered"
        self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, signal, None)
        if on:
            for item in self.items:
                self.read_item(item)
        return {"ok": True}

    def read_item(self, item):
        """What a host does to show an item: reads its properties (the answer is dropped)."""
        if self.reads:
            self.bus.call(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_IFACE,)), None, Gio.DBusCallFlags.NONE,
                          CALL_MS, None, None, None)

    def on_call(self, _bus, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem" and GLib.get_monotonic_time() < self.refuse_until:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject",
                                         "No such object path '/StatusNotifierWatcher'")
        elif method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # An object path registers on the caller's own name; a bus name at the usual path.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            if item not in self.items:
                self.items.append(item)
                self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                                     "StatusNotifierItemRegistered",
                                     GLib.Variant("(s)", (item[0] + item[1],)))
            invocation.return_value(None)
            if self.host_registered:
                self.read_item(item)
            self.answer_waiting()
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get(self, _bus, _sender, _path, _iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [b + p for b, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host_registered)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    # ---- the host ----

    def item(self):
        if not self.items:
            raise RuntimeError("no item has registered")
        return self.items[-1]

    def call(self, bus, path, iface, method, args, reply_type):
        return self.bus.call_sync(bus, path, iface, method, args, GLib.VariantType(reply_type),
                                  Gio.DBusCallFlags.NONE, CALL_MS, None).unpack()

    def props(self):
        bus, path = self.item()
        (props,) = self.call(bus, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
        return props

    def shown_props(self):
        props = self.props()
        for key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
            if isinstance(props.get(key), list):
                props[key] = [pixmap(p) for p in props[key]]
        if "ToolTip" in props:
            name, pixmaps, title, text = props["ToolTip"]
            props["ToolTip"] = [name, [pixmap(p) for p in pixmaps], title, text]
        return props

    def activate(self):
        bus, path = self.item()
        self.call(bus, path, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (0, 0)), "()")

    def menu_path(self):
        return self.props()["Menu"]

    def layout(self, path=None):
        bus, _ = self.item()
        revision, root = self.call(bus, path or self.menu_path(), MENU_IFACE, "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = [node(c) for c in root[2]]
        return {"revision": revision, "items": items, "outline": outline(items)}

    def click(self, labels):
        bus, _ = self.item()
        nodes = self.layout()["items"]
        target = None
        for label in labels:
            target = next((n for n in nodes if n["label"] == label), None)
            if target is None:
                raise RuntimeError("no entry labelled %r" % label)
            nodes = target["children"]
        self.call(bus, self.menu_path(), MENU_IFACE, "Event",
                  GLib.Variant("(isvu)", (target["id"], "clicked", GLib.Variant("s", ""), 0)),
                  "()")
        return target["id"]

    # ---- commands ----

    def watcher_items(self):
        try:
            (names,) = self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                 "Get", GLib.Variant("(ss)", (WATCHER,
                                                             "RegisteredStatusNotifierItems")),
                                 "(v)")
        except GLib.Error:
            return []
        return [(n, "/StatusNotifierItem") if "/" not in n else (n[:n.index("/")], n[n.index("/"):])
                for n in names]

    def poll_client(self, deadline):
        self.items = self.watcher_items()
        if self.items:
            reply(self.item_answer())
            return GLib.SOURCE_REMOVE
        if GLib.get_monotonic_time() > deadline:
            reply({"ok": False, "error": "no item registered in time"})
            return GLib.SOURCE_REMOVE
        return GLib.SOURCE_CONTINUE

    def wait_item(self, seconds):
        # A hang guard, stretched by the test runner's factor.
        seconds *= wait_scale()
        if self.client:
            deadline = GLib.get_monotonic_time() + int(seconds * 1e6)
            GLib.timeout_add(100, self.poll_client, deadline)
            return None
        if self.items:
            return self.item_answer()
        timer = GLib.timeout_add(int(seconds * 1000), self.item_timeout)
        self.waiting = timer
        return None

    def item_answer(self):
        bus, path = self.item()
        return {"ok": True, "bus": bus, "path": path}

    def answer_waiting(self):
        if self.waiting is not None:
            GLib.source_remove(self.waiting)
            self.waiting = None
            reply(self.item_answer())

    def item_timeout(self):
        self.waiting = None
        reply({"ok": False, "error": "no item registered in time"})
        return GLib.SOURCE_REMOVE

    def command(self, line):
        words = line.strip().split(" ", 1)
        verb, rest = words[0], words[1] if len(words) > 1 else ""
        if verb == "item":
            return self.wait_item(float(rest or "10"))
        if verb == "props":
            return {"ok": True, "props": self.shown_props()}
        if verb == "layout":
            return dict(ok=True, **self.layout(rest or None))
        if verb == "click":
            return {"ok": True, "id": self.click(rest.split("/"))}
        if verb == "activate":
            self.activate()
            return {"ok": True}
        if verb == "token":
            bus, path = self.item()
            self.call(bus, path, ITEM_IFACE, "ProvideXdgActivationToken",
                      GLib.Variant("(s)", (rest,)), "()")
            return {"ok": True}
        if verb == "signals":
            return {"ok": True, "counts": dict(self.signals)}
        if verb == "host":
            return self.set_host(rest == "on")
        if verb == "hostname":
            return self.set_host_name(rest == "on")
        if verb == "watcher" and rest.startswith("refuse "):
            self.refuse_until = GLib.get_monotonic_time() + int(float(rest.split()[1]) * 1e6)
            return {"ok": True}
        if verb == "watcher":
            return self.set_watcher(rest == "on")
        if verb == "quit":
            self.loop.quit()
            return {"ok": True}
        return {"ok": False, "error": "unknown command %r" % verb}


def pixmap(p):
    width, height, data = p
    return [width, height, bytes(data).hex()]


def shown_label(label):
    """The label as a host shows it: "_" marks an access key, "__" stands for "_"."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_":
            i += 1
            if i < len(label) and label[i] == "_":
                out.append("_")
                i += 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out)


def outline(items, depth=0):
    lines = []
    for n in items:
        if n["type"] == "separator":
            text = "----"
        else:
            text = n["label"] + ("" if n["enabled"] else " (disabled)")
        lines.append("  " * depth + text)
        lines.extend(outline(n["children"], depth + 1))
    return lines


def node(variant_tree):
    item_id, props, children = variant_tree
    return {
        "id": item_id,
        "label": shown_label(props.get("label", "")),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
        "type": props.get("type", "standard"),
        "children": [node(c) for c in children],
    }


def reply(obj):
    sys.stdout.write(json.dumps(obj, default=str) + "\n")
    sys.stdout.flush()


def main():
    loop = GLib.MainLoop()
    args = sys.argv[1:]
    host = Host(loop, "--no-host" not in args, "--client" in args, "--no-host-name" in args,
                "--no-read" not in args, "--standby" in args)

    def on_input(channel, condition):
        line = channel.readline() if condition & GLib.IO_IN else ""
        if not line:
            loop.quit()
            return False
        try:
            answer = host.command(line)
        except Exception as e:  # every failure goes back to the test as text
            answer = {"ok": False, "error": str(e)}
        if answer is not None:
            reply(answer)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      on_input)
    loop.run()


if __name__ == "__main__":
    main()
