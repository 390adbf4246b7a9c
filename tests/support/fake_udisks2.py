#!/usr/bin/python3
"""A stand-in for udisks2 on a private bus (the test's own dbus-daemon, never the system bus).

Block devices sda, sdb, sdc and nvme0n1; sda is a healthy ATA drive, sdb one the service has not
read yet, sdc a failing one, nvme0n1 an NVMe drive. Argument "hang" leaves every SmartGetAttributes
call unanswered. Prints "ready" once the name is owned, and a line for each SMART table asked.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BASE = "/org/freedesktop/UDisks2"
PROPS = "org.freedesktop.DBus.Properties"
BLOCK = "org.freedesktop.UDisks2.Block"
ATA = "org.freedesktop.UDisks2.Drive.Ata"
NVME = "org.freedesktop.UDisks2.NVMe.Controller"
HANG = len(sys.argv) > 1 and sys.argv[1] == "hang"
held = []  # unanswered calls stay referenced


def say(line):
    print(line, flush=True)


class withProperties(dbus.service.Object):
    def __init__(self, bus, path, props):
        super().__init__(bus, path)
        self.props = props

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name not in self.props.get(interface, {}):
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.props[interface][name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface not in self.props:
            raise dbus.exceptions.DBusException(
                "no such interface", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.Dictionary(self.props[interface], signature="sv")


class ataDrive(withProperties):
    def __init__(self, bus, path, props, table):
        super().__init__(bus, path, {ATA: props})
        self.table = table

    @dbus.service.method(ATA, in_signature="a{sv}", out_signature="a(ysqiiixia{sv})",
                         async_callbacks=("reply", "error"))
    def SmartGetAttributes(self, options, reply, error):
        say("ata table")
        if HANG:
            held.append(reply)
            return
        reply(dbus.Array(self.table, signature="(ysqiiixia{sv})"))


class nvmeDrive(withProperties):
    def __init__(self, bus, path, props, health):
        super().__init__(bus, path, {NVME: props})
        self.health = health

    @dbus.service.method(NVME, in_signature="a{sv}", out_signature="a{sv}",
                         async_callbacks=("reply", "error"))
    def SmartGetAttributes(self, options, reply, error):
        say("nvme health")
        if HANG:
            held.append(reply)
            return
        reply(dbus.Dictionary(self.health, signature="sv"))


def row(id, name, pretty, unit):
    empty = dbus.Dictionary({}, signature="sv")
    return dbus.Struct((dbus.Byte(id), name, dbus.UInt16(0x33), dbus.Int32(100), dbus.Int32(100),
                        dbus.Int32(10), dbus.Int64(pretty), dbus.Int32(unit), empty))


def ata(updated, failing, seconds, kelvin, failingAttributes):
    return {
        "SmartSupported": dbus.Boolean(True), "SmartEnabled": dbus.Boolean(True),
        "SmartUpdated": dbus.UInt64(updated), "SmartFailing": dbus.Boolean(failing),
        "SmartPowerOnSeconds": dbus.UInt64(seconds), "SmartTemperature": dbus.Double(kelvin),
        "SmartNumAttributesFailing": dbus.Int32(failingAttributes),
        "SmartNumBadSectors": dbus.Int64(0), "SmartSelftestStatus": "success",
    }


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    objects = []
    drives = {
        "sda": ataDrive(bus, BASE + "/drives/Spinning_4T_S1", ata(1767000000, False, 9000 * 3600,
                                                                    308.15, 0),
                        [row(5, "reallocated-sector-count", 8, 3),
                         row(9, "power-on-hours", 9001 * 3600 * 1000, 2),
                         row(194, "temperature-celsius-2", 309150, 4),
                         row(197, "current-pending-sector", 2, 3),
                         row(198, "offline-uncorrectable", 1, 3),
                         row(12, "power-cycle-count", 77, 1)]),
        "sdb": ataDrive(bus, BASE + "/drives/New_Disk_S2", ata(0, False, 0, 0, 0), []),
        "sdc": ataDrive(bus, BASE + "/drives/Old_Disk_S3", ata(1767000000, True, 0, 0, 2),
                        [row(9, "power-on-hours", 20 * 3600 * 1000, 2),
                         row(194, "temperature-celsius-2", 318150, 4)]),
        "nvme0n1": nvmeDrive(bus, BASE + "/drives/Fast_SSD_N1", {
            "SmartUpdated": dbus.UInt64(1767000000),
            "SmartCriticalWarning": dbus.Array(["spare"], signature="s"),
            "SmartPowerOnHours": dbus.UInt64(1234), "SmartTemperature": dbus.UInt16(320),
        }, {"avail_spare": dbus.Byte(9), "spare_thresh": dbus.Byte(10),
            "percent_used": dbus.Byte(3), "media_errors": dbus.UInt64(4)}),
    }
    for name, drive in drives.items():
        objects.append(drive)
        objects.append(withProperties(bus, BASE + "/block_devices/" + name,
                                      {BLOCK: {"Drive": dbus.ObjectPath(drive._object_path)}}))
    objects.append(withProperties(bus, BASE + "/block_devices/loop0",
                                  {BLOCK: {"Drive": dbus.ObjectPath("/")}}))
    name = dbus.service.BusName("org.freedesktop.UDisks2", bus)  # owned while referenced
    say("ready")
    GLib.MainLoop().run()
    del name


main()
