"""A stand-in for the desktop's file-chooser portal on a private session bus, for walks in the
real window: GTK's native file dialogs (with GTK_USE_PORTAL=1) ask it instead of drawing their
own, so a test can answer a save dialog the program really showed.

    file-chooser-portal.py <answers.json> <record.json>

<answers.json> holds the answers in order: a path (the user chose it) or null (cancelled). It is
read again for every dialog, so a test may append answers while the portal runs. Every dialog is
appended to <record.json> as one JSON line: method, title and the options GTK sent (current
name, filters, modal). Prints "portal ready" once it owns org.freedesktop.portal.Desktop.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

answers_file, record_file = sys.argv[1], sys.argv[2]
dialogs_answered = 0


def next_answer():
    global dialogs_answered
    with open(answers_file, encoding="utf-8") as handle:
        answers = json.load(handle)
    answer = answers[dialogs_answered] if dialogs_answered < len(answers) else None
    dialogs_answered += 1
    return answer


def on_call(connection, sender, _path, _interface, method, parameters, invocation):
    parent, title, options = parameters.unpack()
    with open(record_file, "a", encoding="utf-8") as handle:
        shown = {"method": method, "title": title, "parent": parent,
                 "currentName": options.get("current_name"), "modal": options.get("modal"),
                 "filters": options.get("filters")}
        handle.write(json.dumps(shown) + "\n")
    token = options.get("handle_token", "t")
    handle_path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
    invocation.return_value(GLib.Variant("(o)", (handle_path,)))
    answer = next_answer()

    def respond():
        if answer is None:
            response = GLib.Variant("(ua{sv})", (1, {}))
        else:
            uri = Gio.File.new_for_path(answer).get_uri()
            response = GLib.Variant("(ua{sv})", (0, {"uris": GLib.Variant("as", [uri])}))
        connection.emit_signal(sender, handle_path, "org.freedesktop.portal.Request", "Response", response)
        return False

    GLib.idle_add(respond)


def on_get_property(_connection, _sender, _path, _interface, name):
    return GLib.Variant("u", 3) if name == "version" else None


def on_bus(connection, _name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/portal/desktop", info, on_call, on_get_property, None)


def on_name(_connection, _name):
    print("portal ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: sys.exit("portal: name lost"))
GLib.MainLoop().run()
