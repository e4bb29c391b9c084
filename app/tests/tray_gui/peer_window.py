#!/usr/bin/python3
# Another program's normal window, maximized and green, that has the keyboard when the toast
# shows. Appends "key <name>" to the file named by its argument for every key press it
# receives.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

log = open(sys.argv[1], "a", buffering=1)
window = Gtk.Window(title="peer window")
window.set_default_size(800, 600)
css = Gtk.CssProvider()
css.load_from_data(b"window { background: #00ff00; }")
Gtk.StyleContext.add_provider_for_screen(
    Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
window.connect("key-press-event",
               lambda _w, e: log.write("key %s\n" % Gdk.keyval_name(e.keyval)))
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
Gtk.main()
