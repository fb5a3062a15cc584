#!/usr/bin/python3
"""Stand-ins for what a desktop session offers on its bus: a panel's StatusNotifierWatcher (it records the items
that register), the settings portal's colour-scheme preference (changed by the test through SetColorScheme) and
the notification service (it records what it is asked to show in LOGFILE.notifications, one JSON per line, and
clicks one through Click).
Usage: standins.py [--no-watcher] LOGFILE; prints "ready" once its names are owned."""
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PORTAL = "org.freedesktop.portal.Desktop"
SETTINGS = "org.freedesktop.portal.Settings"


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        self.items = []
        self.log = log
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name (or, with some toolkits, only its path); either way the sender owns it.
        item = service if service.startswith(":") or "." in service else sender + service
        self.items.append(item)
        with open(self.log, "a") as f:
            f.write(f"{time.monotonic():.3f} registered {item} from {sender}\n")
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}[prop]


class Portal(dbus.service.Object):
    def __init__(self, bus):
        self.scheme = 1  # prefers dark
        super().__init__(bus, "/org/freedesktop/portal/desktop")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            raise dbus.exceptions.DBusException("not found", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme, variant_level=1)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method("com.norvane.meterly.TestControl", in_signature="u", out_signature="")
    def SetColorScheme(self, scheme):
        self.scheme = int(scheme)
        self.SettingChanged("org.freedesktop.appearance", "color-scheme", dbus.UInt32(self.scheme))


class Notifications(dbus.service.Object):
    INTERFACE = "org.freedesktop.Notifications"

    def __init__(self, bus, log):
        self.log = log + ".notifications"
        self.next_id = 0
        super().__init__(bus, "/org/freedesktop/Notifications")

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        image = hints.get("image-data")
        with open(self.log, "a") as f:
            f.write(json.dumps({"id": self.next_id, "app": str(app), "summary": str(summary), "body": str(body),
                                "actions": [str(a) for a in actions],
                                "image": [int(image[0]), int(image[1])] if image is not None else None}) + "\n")
        return dbus.UInt32(self.next_id)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "test", "1", "1.2")

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, id, action):
        pass

    @dbus.service.method("com.norvane.meterly.TestControl", in_signature="u", out_signature="")
    def Click(self, id):
        self.ActionInvoked(dbus.UInt32(id), "default")


def main():
    args = sys.argv[1:]
    with_watcher = "--no-watcher" not in args
    log = [a for a in args if not a.startswith("--")][0]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [Portal(bus), dbus.service.BusName(PORTAL, bus),
            Notifications(bus, log), dbus.service.BusName("org.freedesktop.Notifications", bus)]
    if with_watcher:
        keep += [Watcher(bus, log), dbus.service.BusName(WATCHER, bus)]
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep


if __name__ == "__main__":
    main()
