#!/usr/bin/python3
"""A StatusNotifier host for tests, as a panel is one: it owns the watcher name on the session
bus, takes the items that register, reads each item's title and menu, and clicks a menu item
by its label when told so on standard input ("click <label>"). It reports on standard output,
one line per event: "ready", "item <title>", "menu <label>|<label>|...", "clicked <label>"."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
items = []
menus = {}  # label -> (service, menu path, id)


def say(line):
    print(line, flush=True)


def labels(layout, service, path):
    _id, properties, children = layout
    found = []
    label = properties.get("label")
    if label:
        found.append(label)
        menus[label.replace("_", "")] = (service, path, _id)
    for child in children:
        found += labels(child, service, path)
    return found


def read_item(service, path):
    def get(name):
        reply = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                              None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    say("item " + get("Title"))
    menu = get("Menu")
    layout = bus.call_sync(service, menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None,
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
    say("menu " + "|".join(label.replace("_", "") for label in labels(layout, service, menu)))


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        argument = parameters.unpack()[0]
        service, item_path = (argument, "/StatusNotifierItem") if not argument.startswith("/") \
            else (sender, argument)
        items.append(service + item_path)
        invocation.return_value(None)
        GLib.idle_add(lambda: read_item(service, item_path) and False)
    else:
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    if line.startswith("click "):
        label = line[6:].strip()
        service, path, _id = menus[label]
        bus.call_sync(service, path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (_id, "clicked", GLib.Variant("i", 0), 0)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
        say("clicked " + label)
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_property, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                               Gio.BusNameOwnerFlags.NONE, lambda *a: say("ready"), None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                  on_input)
loop = GLib.MainLoop()
loop.run()
