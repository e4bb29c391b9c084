#!/usr/bin/env python3
"""A scripted Secret Service provider for the private session bus of a test.

It behaves as the providers we could not drive reliably from a test do while their store is
locked:
  flavour "hide"   (a password-manager database): a locked collection's items are left out of
                   every search; a write into it answers with a prompt that ends dismissed.
  flavour "expose" (a desktop wallet): a locked item is found, handed out with an empty
                   secret, and a new secret written to it is acknowledged and dropped.
  flavour "stall"  (a provider busy with its own dialog): searches are never answered.
Unlock requests end as the test asks:
  "dismiss"  the prompt completes as dismissed;
  "claim"    the prompt completes as done, yet everything stays locked;
  "silent"   the prompt is shown and never answered, as a dialog nobody looks at;
  "fail"     the Prompt call itself is refused;
  "accept"   the collection is unlocked.
Deletes, as the test asks (ConfigureDelete): "none" deletes at once; "decline", "silent" and
"accept" answer with a confirmation prompt that ends dismissed, is never answered, or deletes;
"keep" reports the delete done and keeps the item.
RemoveCollection leaves it with no collection at all, as a new account before its keyring was
made: the default alias names none, and CreateCollection answers with a prompt that ends as the
unlock mode says ("accept" makes the collection, "accept-unnamed" too without naming it).
It counts what a client must not do: dismissing an unlock prompt that is being shown (which
takes gnome-keyring down), and showing a second unlock prompt while one is still showing.
The test steers it through ca.vantrel.test.SecretsControl at /ca/vantrel/test.
"""

import sys

from gi.repository import Gio, GLib

BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/><arg direction="out" type="ao"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="Lock">
      <arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao"/><arg direction="in" type="o"/>
      <arg direction="out" type="a{o(oayays)}"/>
    </method>
    <method name="ReadAlias">
      <arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
    <method name="CreateCollection">
      <arg direction="in" type="a{sv}"/><arg direction="in" type="s"/>
      <arg direction="out" type="o"/><arg direction="out" type="o"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/>
    </method>
    <method name="CreateItem">
      <arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/>
      <arg direction="in" type="b"/><arg direction="out" type="o"/><arg direction="out" type="o"/>
    </method>
    <method name="Delete"><arg direction="out" type="o"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg direction="out" type="o"/></method>
    <method name="GetSecret">
      <arg direction="in" type="o"/><arg direction="out" type="(oayays)"/>
    </method>
    <method name="SetSecret"><arg direction="in" type="(oayays)"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg direction="in" type="s"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
  <interface name="ca.vantrel.test.SecretsControl">
    <method name="Configure">
      <arg direction="in" type="s" name="flavour"/><arg direction="in" type="s" name="unlock"/>
    </method>
    <method name="SetLocked"><arg direction="in" type="b"/></method>
    <method name="LockOnNextWrite"/>
    <method name="Seed"><arg direction="in" type="s"/><arg direction="in" type="ay"/></method>
    <method name="SeedAnother"><arg direction="in" type="s"/><arg direction="in" type="ay"/></method>
    <method name="Stored">
      <arg direction="in" type="s"/><arg direction="out" type="b"/><arg direction="out" type="ay"/>
    </method>
    <method name="UnlockRequests"><arg direction="out" type="u"/></method>
    <method name="ConfigureDelete"><arg direction="in" type="s"/></method>
    <method name="GarbleNextWrite"/>
    <method name="RemoveCollection"/>
    <method name="Counts">
      <arg direction="out" type="u" name="prompts_shown"/>
      <arg direction="out" type="u" name="shown_dismissed"/>
      <arg direction="out" type="u" name="most_shown_at_once"/>
      <arg direction="out" type="u" name="delete_prompts"/>
      <arg direction="out" type="u" name="delete_dismissed"/>
      <arg direction="out" type="u" name="create_prompts"/>
      <arg direction="out" type="u" name="stalled"/>
    </method>
    <method name="Reset"/>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)


def iface(name):
    return NODE.lookup_interface(name)


class Provider:
    def __init__(self, bus):
        self.bus = bus
        self.objects = {}  # path -> registration ids
        self.sessions = 0
        self.prompts = 0
        self.pending = []  # unanswered invocations, kept so they never get a reply
        self.prompt_actions = {}
        self.reset()
        self.register(BASE, ["org.freedesktop.Secret.Service"])
        self.register(COLLECTION, ["org.freedesktop.Secret.Collection"])
        self.register(BASE + "/aliases/default", ["org.freedesktop.Secret.Collection"])
        self.register("/ca/vantrel/test", ["ca.vantrel.test.SecretsControl"])

    def reset(self):
        for path in [p for p in self.objects
                     if p.startswith(COLLECTION + "/") or p.startswith(BASE + "/prompt/")]:
            self.unregister(path)
        self.items = {}  # path -> {"attributes": {}, "label": str, "secret": bytes}
        self.next_item = 0
        self.ticks = 0  # the items' Modified times: each write is later than the last
        self.locked = False
        self.flavour = "hide"
        self.unlock_mode = "dismiss"
        self.lock_on_write = False
        self.unlock_requests = 0
        self.delete_mode = "none"
        self.garble_write = False
        self.showing = set()  # unlock prompts shown and not yet completed
        self.prompts_shown = 0
        self.shown_dismissed = 0
        self.most_shown_at_once = 0
        self.delete_prompts = 0
        self.delete_dismissed = 0
        self.delete_paths = set()
        self.has_collection = True
        self.create_prompts = 0
        self.stalled = 0  # searches left unanswered

    # ---- objects on the bus ----
    def register(self, path, names):
        ids = []
        for name in names:
            ids.append(self.bus.register_object(path, iface(name), self.call, self.get, None))
        self.objects[path] = ids

    def unregister(self, path):
        for rid in self.objects.pop(path, []):
            self.bus.unregister_object(rid)

    def add_item(self, attributes, label, secret):
        self.next_item += 1
        path = "%s/%d" % (COLLECTION, self.next_item)
        self.ticks += 1
        self.items[path] = {"attributes": dict(attributes), "label": label, "secret": secret,
                            "modified": self.ticks}
        self.register(path, ["org.freedesktop.Secret.Item"])
        return path

    def new_prompt(self, on_prompt):
        self.prompts += 1
        path = "%s/prompt/p%d" % (BASE, self.prompts)
        self.register(path, ["org.freedesktop.Secret.Prompt"])
        self.prompt_actions[path] = on_prompt
        return path

    def complete(self, path, dismissed, result):
        def emit():
            self.bus.emit_signal(None, path, "org.freedesktop.Secret.Prompt", "Completed",
                                 GLib.Variant("(bv)", (dismissed, result)))
            self.showing.discard(path)
            self.unregister(path)
            return False
        GLib.idle_add(emit)

    # ---- helpers ----
    def matching(self, attributes):
        return sorted(p for p, it in self.items.items()
                      if all(it["attributes"].get(k) == v for k, v in attributes.items()))

    def secret(self, session, value):
        return (session, b"", value, "application/octet-stream")

    def unlock_prompt(self):
        self.unlock_requests += 1

        def on_prompt(invocation, path):
            if self.unlock_mode == "fail":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no prompter")
                return
            invocation.return_value(None)
            self.prompts_shown += 1
            if self.unlock_mode == "silent":
                self.showing.add(path)
                self.most_shown_at_once = max(self.most_shown_at_once, len(self.showing))
                return
            if self.unlock_mode == "accept":
                self.locked = False
                self.complete(path, False, GLib.Variant("ao", [COLLECTION]))
            elif self.unlock_mode == "claim":
                self.complete(path, False, GLib.Variant("ao", [COLLECTION]))
            else:
                self.complete(path, True, GLib.Variant("ao", []))
        return self.new_prompt(on_prompt)

    def before_write(self):
        if self.lock_on_write:
            self.lock_on_write = False
            self.locked = True

    def kept(self, secret):
        # Same length, other bytes: a provider that mangles what it stores.
        if self.garble_write:
            self.garble_write = False
            return bytes(b ^ 0x01 for b in secret)
        return secret

    def delete_now(self, path):
        del self.items[path]
        self.unregister(path)

    # ---- D-Bus ----
    def get(self, _conn, _sender, path, name, prop):
        if name == "org.freedesktop.Secret.Service" and prop == "Collections":
            return GLib.Variant("ao", [COLLECTION] if self.has_collection else [])
        if name == "org.freedesktop.Secret.Collection":
            values = {"Items": GLib.Variant("ao", [] if self.locked and self.flavour == "hide"
                                            else sorted(self.items)),
                      "Label": GLib.Variant("s", "Login"),
                      "Locked": GLib.Variant("b", self.locked),
                      "Created": GLib.Variant("t", 0), "Modified": GLib.Variant("t", 0)}
            return values.get(prop)
        if name == "org.freedesktop.Secret.Item" and path in self.items:
            it = self.items[path]
            values = {"Locked": GLib.Variant("b", self.locked),
                      "Attributes": GLib.Variant("a{ss}", it["attributes"]),
                      "Label": GLib.Variant("s", it["label"]),
                      "Created": GLib.Variant("t", 0),
                      "Modified": GLib.Variant("t", it["modified"])}
            return values.get(prop)
        return None

    def call(self, _conn, _sender, path, name, method, params, invocation):
        args = params.unpack()
        ret = getattr(self, "on_" + name.split(".")[-1] + "_" + method, None)
        if ret is None:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        ret(invocation, path, *args)

    def on_Service_OpenSession(self, inv, _path, algorithm, _input):
        if algorithm != "plain":
            inv.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", algorithm)
            return
        self.sessions += 1
        session = "%s/session/s%d" % (BASE, self.sessions)
        self.register(session, ["org.freedesktop.Secret.Session"])
        inv.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), session)))

    def on_Session_Close(self, inv, path):
        inv.return_value(None)
        self.unregister(path)

    def on_Service_SearchItems(self, inv, _path, attributes):
        if self.flavour == "stall":
            self.pending.append(inv)  # never answered: the caller's bus time-out ends it
            self.stalled += 1
            return
        found = self.matching(attributes)
        if not self.locked:
            inv.return_value(GLib.Variant("(aoao)", (found, [])))
        elif self.flavour == "hide":
            inv.return_value(GLib.Variant("(aoao)", ([], [])))
        else:
            inv.return_value(GLib.Variant("(aoao)", ([], found)))

    def on_Service_Unlock(self, inv, _path, objects):
        if not self.locked:
            inv.return_value(GLib.Variant("(aoo)", (objects, "/")))
            return
        inv.return_value(GLib.Variant("(aoo)", ([], self.unlock_prompt())))

    def on_Service_Lock(self, inv, _path, objects):
        self.locked = True
        inv.return_value(GLib.Variant("(aoo)", (objects, "/")))

    def on_Service_GetSecrets(self, inv, _path, items, session):
        out = {}
        for p in items:
            if p in self.items:
                value = b"" if self.locked else self.items[p]["secret"]
                out[p] = self.secret(session, value)
        inv.return_value(GLib.Variant("(a{o(oayays)})", (out,)))

    def on_Service_ReadAlias(self, inv, _path, name):
        there = name == "default" and self.has_collection
        inv.return_value(GLib.Variant("(o)", (COLLECTION if there else "/",)))

    def on_Service_CreateCollection(self, inv, _path, _props, _alias):
        self.create_prompts += 1

        def on_prompt(invocation, path):
            invocation.return_value(None)
            self.prompts_shown += 1
            if self.unlock_mode == "silent":
                self.showing.add(path)
                self.most_shown_at_once = max(self.most_shown_at_once, len(self.showing))
            elif self.unlock_mode in ("accept", "accept-unnamed"):
                # "accept-unnamed" makes it without naming it in the answer.
                self.has_collection = True
                self.locked = False
                named = self.unlock_mode == "accept"
                self.complete(path, False, GLib.Variant("o", COLLECTION) if named
                              else GLib.Variant("s", ""))
            else:
                self.complete(path, True, GLib.Variant("o", "/"))
        inv.return_value(GLib.Variant("(oo)", ("/", self.new_prompt(on_prompt))))

    def on_Collection_SearchItems(self, inv, _path, attributes):
        if self.flavour == "stall":
            self.pending.append(inv)
            self.stalled += 1
            return
        found = [] if self.locked and self.flavour == "hide" else self.matching(attributes)
        inv.return_value(GLib.Variant("(ao)", (found,)))

    def on_Collection_CreateItem(self, inv, _path, props, secret, replace):
        self.before_write()
        if self.locked:
            # The write waits for an unlock that ends dismissed; nothing is stored.
            def on_prompt(invocation, path):
                invocation.return_value(None)
                self.complete(path, True, GLib.Variant("o", "/"))
            self.unlock_requests += 1
            inv.return_value(GLib.Variant("(oo)", ("/", self.new_prompt(on_prompt))))
            return
        attributes = props.get("org.freedesktop.Secret.Item.Attributes", {})
        label = props.get("org.freedesktop.Secret.Item.Label", "")
        existing = self.matching(attributes) if replace else []
        if existing:
            self.items[existing[0]]["secret"] = self.kept(bytes(secret[2]))
            self.ticks += 1
            self.items[existing[0]]["modified"] = self.ticks
            path = existing[0]
        else:
            path = self.add_item(attributes, label, self.kept(bytes(secret[2])))
        inv.return_value(GLib.Variant("(oo)", (path, "/")))

    def on_Collection_Delete(self, inv, _path):
        inv.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "Delete")

    def on_Item_GetSecret(self, inv, path, session):
        value = b"" if self.locked else self.items[path]["secret"]
        inv.return_value(GLib.Variant("((oayays))", (self.secret(session, value),)))

    def on_Item_SetSecret(self, inv, path, secret):
        self.before_write()
        if not self.locked:
            self.items[path]["secret"] = self.kept(bytes(secret[2]))
            self.ticks += 1
            self.items[path]["modified"] = self.ticks
        inv.return_value(None)  # acknowledged, and dropped while locked

    def on_Item_Delete(self, inv, path):
        if self.locked:
            inv.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked")
            return
        mode = self.delete_mode
        if mode in ("none", "keep"):
            if mode == "none":
                self.delete_now(path)
            inv.return_value(GLib.Variant("(o)", ("/",)))
            return
        self.delete_prompts += 1
        item = path

        def on_prompt(invocation, prompt):
            invocation.return_value(None)
            if mode == "accept":
                self.delete_now(item)
                self.complete(prompt, False, GLib.Variant("s", ""))
            elif mode == "decline":
                self.complete(prompt, True, GLib.Variant("s", ""))
        prompt = self.new_prompt(on_prompt)
        self.delete_paths.add(prompt)
        inv.return_value(GLib.Variant("(o)", (prompt,)))

    def on_Prompt_Prompt(self, inv, path, _window):
        self.prompt_actions.pop(path)(inv, path)

    def on_Prompt_Dismiss(self, inv, path):
        self.prompt_actions.pop(path, None)
        if path in self.showing:
            self.shown_dismissed += 1
        if path in self.delete_paths:
            self.delete_dismissed += 1
        self.showing.discard(path)
        inv.return_value(None)
        self.complete(path, True, GLib.Variant("s", ""))

    def on_SecretsControl_Configure(self, inv, _path, flavour, unlock):
        self.flavour, self.unlock_mode = flavour, unlock
        inv.return_value(None)

    def on_SecretsControl_SetLocked(self, inv, _path, locked):
        self.locked = locked
        inv.return_value(None)

    def on_SecretsControl_LockOnNextWrite(self, inv, _path):
        self.lock_on_write = True
        inv.return_value(None)

    def on_SecretsControl_Seed(self, inv, _path, target, secret):
        attributes = {"service": "ca.vantrel.desktop", "target": target}
        existing = self.matching(attributes)
        if existing:
            self.items[existing[0]]["secret"] = bytes(secret)
        else:
            self.add_item(attributes, target, bytes(secret))
        inv.return_value(None)

    # A second item of the same slot, newer than the first, as an older build could leave behind.
    def on_SecretsControl_SeedAnother(self, inv, _path, target, secret):
        self.add_item({"service": "ca.vantrel.desktop", "target": target}, target, bytes(secret))
        inv.return_value(None)

    def on_SecretsControl_Stored(self, inv, _path, target):
        found = self.matching({"service": "ca.vantrel.desktop", "target": target})
        value = self.items[found[0]]["secret"] if found else b""
        inv.return_value(GLib.Variant("(bay)", (bool(found), value)))

    def on_SecretsControl_ConfigureDelete(self, inv, _path, mode):
        self.delete_mode = mode
        inv.return_value(None)

    def on_SecretsControl_GarbleNextWrite(self, inv, _path):
        self.garble_write = True
        inv.return_value(None)

    def on_SecretsControl_RemoveCollection(self, inv, _path):
        for path in list(self.items):
            self.delete_now(path)
        self.has_collection = False
        inv.return_value(None)

    def on_SecretsControl_Counts(self, inv, _path):
        inv.return_value(GLib.Variant("(uuuuuuu)", (
            self.prompts_shown, self.shown_dismissed, self.most_shown_at_once,
            self.delete_prompts, self.delete_dismissed, self.create_prompts, self.stalled)))

    def on_SecretsControl_UnlockRequests(self, inv, _path):
        inv.return_value(GLib.Variant("(u)", (self.unlock_requests,)))

    def on_SecretsControl_Reset(self, inv, _path):
        self.reset()
        inv.return_value(None)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    Provider(bus)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                                   None, lambda *_: loop.quit())
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
