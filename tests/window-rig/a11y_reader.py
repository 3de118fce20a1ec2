"""Reads one application's accessibility tree over AT-SPI's D-Bus interfaces
for the window tests: one JSON request a line on stdin, one JSON answer a line
on stdout. Every question to the application is asked at once, not one after
another: the web engine answers from its busy main thread, and a playing
stream makes each round trip cost tens of milliseconds.

  {"op": "tree", "app": NAME}  -> {"nodes": [[parent, role, name, text, attrs, [x, y, w, h], states], ...]}
                                  (every window of the application, in tree order; parent -1 for a window)
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

MAX_TEXT = 4000
MAX_NODES = 5000
TIMEOUT_MS = 10000
ACC = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"
STATE_NAMES = {}
for _v in range(Atspi.StateType.LAST_DEFINED):
    try:
        STATE_NAMES[_v] = Atspi.StateType(_v).value_nick.replace("-", " ")
    except ValueError:
        pass


# What a screen reader calls each role ("push button", "document web"); the
# engine answers GetRole only, by number.
ROLE_NAMES = {}
for _v in range(Atspi.Role.LAST_DEFINED):
    try:
        ROLE_NAMES[_v] = Atspi.role_get_name(Atspi.Role(_v))
    except ValueError:
        pass


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class Walk:
    """One walk: questions go out as soon as a node is known; answers fill
    its record; the loop ends when none is outstanding."""

    def __init__(self, bus):
        self.bus = bus
        self.loop = GLib.MainLoop()
        self.pending = 0
        self.count = 0

    def ask(self, ref, iface, method, args, on_reply):
        self.pending += 1

        def done(conn, res):
            self.pending -= 1
            try:
                value = conn.call_finish(res).unpack()
            except GLib.Error:
                value = None
            try:
                on_reply(value)
            finally:
                if self.pending == 0:
                    self.loop.quit()

        self.bus.call(ref[0], ref[1], iface, method, args, None, Gio.DBusCallFlags.NONE, TIMEOUT_MS, None, done)

    def node(self, ref, depth):
        rec = {"role": "", "name": "", "text": "", "attrs": {}, "rect": None, "states": [], "children": []}
        self.count += 1
        if self.count > MAX_NODES or depth > 80:
            return rec

        def props(v):
            if v:
                rec["name"] = v[0].get("Name", "") or ""
            child_count(v)

        def role(v):
            rec["role"] = ROLE_NAMES.get(v[0], str(v[0])) if v else "gone"

        def attrs(v):
            if v:
                rec["attrs"].update(v[0])

        def states(v):
            if v:
                bits = v[0][0] | (v[0][1] << 32)
                rec["states"] = sorted(STATE_NAMES[i] for i in STATE_NAMES if bits >> i & 1)

        def interfaces(v):
            ifaces = set(v[0]) if v else set()
            if "org.a11y.atspi.Component" in ifaces:
                self.ask(ref, "org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (0,)),
                         lambda e: rec.__setitem__("rect", list(e[0]) if e else None))
            if "org.a11y.atspi.Text" in ifaces:
                self.ask(ref, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)),
                         lambda t: rec.__setitem__("text", t[0][:MAX_TEXT] if t else rec["text"]))
            elif "org.a11y.atspi.Value" in ifaces:
                self.ask(ref, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.a11y.atspi.Value", "CurrentValue")),
                         lambda t: rec.__setitem__("text", str(t[0]) if t and not rec["text"] else rec["text"]))
            if "org.a11y.atspi.Document" in ifaces:
                self.ask(ref, "org.a11y.atspi.Document", "GetAttributes", None,
                         lambda d: rec["attrs"].update(d[0]) if d else None)

        def child_count(v):
            # GetChildAtIndex, not GetChildren: a socket (the web view) has
            # its plug (the engine's tree) only by index.
            n = v[0].get("ChildCount", 0) if v else 0
            rec["children"] = [None] * n
            for i in range(n):
                self.ask(ref, ACC, "GetChildAtIndex", GLib.Variant("(i)", (i,)),
                         lambda c, i=i: rec["children"].__setitem__(i, self.node(tuple(c[0]), depth + 1)
                                                                     if c and c[0][1] != NULL_PATH else None))

        self.ask(ref, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ACC,)), props)
        self.ask(ref, ACC, "GetRole", None, role)
        self.ask(ref, ACC, "GetAttributes", None, attrs)
        self.ask(ref, ACC, "GetState", None, states)
        self.ask(ref, ACC, "GetInterfaces", None, interfaces)
        return rec

    def run(self, refs):
        roots = [self.node(r, 0) for r in refs]
        if self.pending:
            self.loop.run()
        return roots


def flatten(rec, parent, out):
    if len(out) >= MAX_NODES:
        return
    me = len(out)
    out.append([parent, rec["role"], rec["name"], rec["text"], rec["attrs"], rec["rect"], rec["states"]])
    for c in rec["children"]:
        if c is not None:
            flatten(c, me, out)


def tree(bus, app_name):
    apps = bus.call_sync("org.a11y.atspi.Registry", ROOT, ACC, "GetChildren", None, None,
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()[0]
    out = []
    for bus_name, path in apps:
        try:
            name = bus.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (ACC, "Name")), None, Gio.DBusCallFlags.NONE, TIMEOUT_MS,
                                 None).unpack()[0]
            if name != app_name:
                continue
            windows = bus.call_sync(bus_name, path, ACC, "GetChildren", None, None, Gio.DBusCallFlags.NONE,
                                    TIMEOUT_MS, None).unpack()[0]
        except GLib.Error:
            continue
        for rec in Walk(bus).run([w for w in windows if w[1] != NULL_PATH]):
            flatten(rec, -1, out)
    return out


def main():
    bus = a11y_bus()
    for line in sys.stdin:
        try:
            req = json.loads(line)
            if req.get("op") == "tree":
                answer = {"nodes": tree(bus, req["app"])}
            else:
                answer = {"error": "unknown op"}
        except Exception as e:  # noqa: BLE001 - answered, the reader goes on
            answer = {"error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
