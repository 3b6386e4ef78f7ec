"""The tray of today's desktops, as the tests' own: a StatusNotifierWatcher that is also the one
StatusNotifierHost, on the desktop's session bus, and a client that reads and drives the items
registered with it as a panel does (StatusNotifierItem properties, Activate, dbusmenu).

Run as a program it serves the watcher until it is ended; Desktop.start_sni_watcher() starts it.
"""
import os

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"

# Qt looks for IsStatusNotifierHostRegistered in the introspection data before it uses the watcher,
# and python-dbus does not list properties by itself.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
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
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


def serve():
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, WATCHER_PATH)
            self.items = []  # "bus name/object path", in the order of registration
            bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

        @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender):
            # An item names either its bus name or, as Qt does, its object path on the caller's name.
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            if item not in self.items:
                self.items.append(item)
                self.StatusNotifierItemRegistered(item)

        @dbus.service.method(WATCHER, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass  # this watcher is the one host

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, item):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemUnregistered(self, item):
            pass

        @dbus.service.signal(WATCHER, signature="")
        def StatusNotifierHostRegistered(self):
            pass

        def owner_changed(self, name, old, new):
            if new:
                return
            for item in [i for i in self.items if i.split("/", 1)[0] == name]:
                self.items.remove(item)
                self.StatusNotifierItemUnregistered(item)

        def properties(self):
            return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                    "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                    "ProtocolVersion": dbus.Int32(0)}

        @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            return self.properties()[name]

        @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return self.properties()

        @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
        def Introspect(self):
            return INTROSPECTION

    watcher = Watcher()
    # The host's name, then the watcher's: whoever sees the watcher also finds a host.
    host_name = dbus.service.BusName(f"org.kde.StatusNotifierHost-{os.getpid()}", bus)
    watcher_name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher.StatusNotifierHostRegistered()
    print("ready", flush=True)
    GLib.MainLoop().run()
    return host_name, watcher_name  # held for as long as the loop runs


class Host:
    """What a panel does with the registered items, through blocking calls from the test."""

    def __init__(self, bus_address):
        self.bus = dbus.bus.BusConnection(bus_address)

    def close(self):
        self.bus.close()

    def items(self):
        watcher = self.bus.get_object(WATCHER, WATCHER_PATH)
        return [str(i) for i in watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES)]

    @staticmethod
    def _address(item):
        """An item's bus name and object path: watchers write them "name/path" (KDE's, ours) or
        "name@/path" (GNOME's AppIndicator extension)."""
        if "@" in item:
            return tuple(item.split("@", 1))
        name, path = item.split("/", 1)
        return name, "/" + path

    def _item(self, item):
        return self.bus.get_object(*self._address(item))

    def items_of(self, pid):
        """The items registered by the process pid (a watcher may still list those of a process
        that has just ended)."""
        bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        found = []
        for item in self.items():
            try:
                if bus.GetConnectionUnixProcessID(self._address(item)[0]) == pid:
                    found.append(item)
            except dbus.DBusException:
                pass  # its owner is gone
        return found

    def prop(self, item, name):
        return self._item(item).Get(ITEM, name, dbus_interface=PROPERTIES)

    def activate(self, item, x=0, y=0):
        self._item(item).Activate(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM)

    def _menu(self, item):
        return self.bus.get_object(self._address(item)[0], self.prop(item, "Menu"))

    def menu(self, item):
        """The menu's visible entries as (id, label), in order."""
        _, (_, _, children) = self._menu(item).GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                                         dbus_interface=MENU)
        entries = []
        for child_id, props, _ in children:
            if props.get("visible", True) and props.get("type", "standard") != "separator":
                entries.append((int(child_id), str(props.get("label", ""))))
        return entries

    def click(self, item, label):
        """Chooses the menu entry with this label, as a panel does on a click."""
        [entry_id] = [i for i, text in self.menu(item) if text == label]
        self._menu(item).Event(dbus.Int32(entry_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                               dbus_interface=MENU)


if __name__ == "__main__":
    serve()
