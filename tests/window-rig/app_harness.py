"""The rig of the application's window tests: two network namespaces joined
by a veth pair, the PC (the real application) on one side and the machine
(app_sim_machine) on the other, an Xvfb display outside that both reach
through its file-system socket, the application's accessibility tree (what a
screen reader reads, over a private session bus) to see the page, and
xdotool for the operator's clicks and keys."""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from a11y import A11y, TreeWatch, start_session_bus
from app_session import product_env
from proc_lines import Lines
from xvfb_display import start_xvfb

TITLE = "Quelt Vantrel Laser"
PC_ADDR, MACHINE_ADDR = "10.213.0.1", "10.213.0.2"
NS_PREFIX = "qvle2e-"
SKIP = 77


class Skip(Exception):
    pass


def require_tools(*tools):
    if os.geteuid() != 0:
        raise Skip("network namespaces need root")
    for t in ("ip", "Xvfb", "xdotool") + tools:
        if shutil.which(t) is None:
            raise Skip(f"{t} is missing")


def stop_process(p, timeout=5):
    """Asks a process to end, and kills it if it has not within `timeout` s."""
    if p.poll() is not None:
        return
    p.terminate()
    try:
        p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30, **kw)


def netns_names():
    out = run(["ip", "netns", "list"]).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def dies_with_us(cmd):
    """The command, made to be killed when this process dies, even by SIGKILL
    (a namespace's name is removed by the next run; its processes must not
    be left behind)."""
    return (["setpriv", "--pdeathsig", "KILL"] if shutil.which("setpriv") else []) + cmd


def write_png(path, width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class Shot:
    def __init__(self, ppm):
        parts = ppm.split(b"\n", 3)
        self.w, self.h = map(int, parts[1].split())
        self.px = parts[3]

    def pixel(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.px[i:i + 3])

    def region_colours(self, left, top, width, height, step=4):
        """Distinct colours (to 5 bits a channel) in a rectangle."""
        seen = set()
        for y in range(max(0, int(top)), min(self.h, int(top + height)), step):
            for x in range(max(0, int(left)), min(self.w, int(left + width)), step):
                r, g, b = self.pixel(x, y)
                seen.add((r >> 3, g >> 3, b >> 3))
        return seen


# ---- what the operator looks for ----

def button(name):
    def find(t):
        return t.find(role="push button", name=name, where=lambda n: "enabled" in n.states)
    find.__doc__ = f"the button {name!r}"
    return find


def machine_rows(t):
    """The device page's rows (one a machine)."""
    devices = t.find(name="devices")
    return t.find_all(within=devices, role="push button") if devices else []


def machine_row(t):
    """The row of the machine that answered from MACHINE_ADDR."""
    rows = [n for n in machine_rows(t) if f"IP: {MACHINE_ADDR}" in t.text_of(n)]
    return rows[0] if rows else None


class AppRig:
    """Namespaces, display, simulated machine and the application; close()
    takes all of it down again, namespaces included, whatever happened."""

    def __init__(self, app_exe, sim_exe, grab_exe, sim_args, artefacts=None):
        self.app_exe, self.sim_exe, self.grab_exe = app_exe, sim_exe, grab_exe
        self.procs = []
        self.namespaces = []
        self.ui = None
        self.app = None
        self.app_lines = None
        self.sim_lines = None
        self.work = tempfile.mkdtemp(prefix="qvl-app-e2e-")
        self.artefacts = artefacts or self.work
        os.makedirs(self.artefacts, exist_ok=True)
        self.sim_args = sim_args
        self.pc = self.machine = None
        self._old_term = signal.signal(signal.SIGTERM, self._on_signal)

    def start(self):
        try:
            self._namespaces()
            self._display()
            self.sim = self._start_sim(self.sim_args)
            self._start_app()
            ready = self.sim_lines.wait_for(lambda l: l == "READY", 90)
            if not ready:
                raise RuntimeError("the simulated machine did not start")
            self._open_page()
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _on_signal(signum, frame):
        raise SystemExit(128 + signum)

    # ---- namespaces ----
    def _namespaces(self):
        # Namespaces left by runs that died before their clean-up.
        for name in netns_names():
            m = re.match(NS_PREFIX + r"(\d+)-", name)
            if m and not os.path.exists(f"/proc/{m.group(1)}"):
                run(["ip", "netns", "del", name])
        tag = f"{NS_PREFIX}{os.getpid()}-"
        self.pc, self.machine = tag + "PC", tag + "MACHINE"
        for ns in (self.pc, self.machine):
            r = run(["ip", "netns", "add", ns])
            if r.returncode != 0:
                raise Skip("cannot make a network namespace: " + r.stderr.strip())
            self.namespaces.append(ns)
            self._ip(ns, "link", "set", "lo", "up")
        self._ip(None, "link", "add", "pc0", "netns", self.pc, "type", "veth", "peer", "name", "mach0",
                 "netns", self.machine)
        self._ip(self.pc, "addr", "add", PC_ADDR + "/24", "brd", "+", "dev", "pc0")
        self._ip(self.machine, "addr", "add", MACHINE_ADDR + "/24", "brd", "+", "dev", "mach0")
        self._ip(self.pc, "link", "set", "pc0", "up")
        self._ip(self.machine, "link", "set", "mach0", "up")

    def _ip(self, ns, *args):
        cmd = ["ip"] + (["-n", ns] if ns else []) + list(args)
        r = run(cmd)
        if r.returncode != 0:
            raise RuntimeError(" ".join(cmd) + ": " + r.stderr.strip())

    def in_ns(self, ns, cmd):
        return ["ip", "netns", "exec", ns] + cmd

    def namespaces_left(self):
        left = netns_names()
        return [ns for ns in (self.pc, self.machine) if ns and ns in left]

    # ---- display ----
    def _display(self):
        self.xvfb, self.display = start_xvfb(dies_with_us)
        self.procs.append(self.xvfb)
        self.env = product_env(self.display, os.path.join(self.work, "home"))
        # Abstract sockets belong to a namespace: from the PC's side the
        # display must answer through /tmp/.X11-unix.
        r = run(self.in_ns(self.pc, ["xdotool", "getdisplaygeometry"]), env=self.env)
        if r.returncode != 0:
            raise RuntimeError(f"display :{self.display} unreachable from the PC namespace: {r.stderr.strip()}")

    # ---- processes ----
    def _start_sim(self, sim_args):
        p = subprocess.Popen(dies_with_us(self.in_ns(self.machine, [self.sim_exe, "--address", MACHINE_ADDR,
                                                                    "--work", self.work] + sim_args)),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, errors="replace")
        self.procs.append(p)
        self.sim_lines = Lines(p.stdout)
        return p

    def _start_app(self):
        self.bus, address = start_session_bus(os.path.join(self.work, "bus"), self.env)
        self.procs.append(self.bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.app = subprocess.Popen(dies_with_us(self.in_ns(self.pc, [self.app_exe])), env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        self.procs.append(self.app)
        self.app_lines = Lines(self.app.stdout)

    def _open_page(self):
        self.ui = A11y(self.env)
        if not self.wait_ui(lambda t: t.uri() == "qvl://app/" and t.find(role="heading"), 40):
            raise RuntimeError("the page did not load")
        self.window = self.wait(lambda: self.main_window(), 30)
        if not self.window:
            raise RuntimeError("no window titled " + TITLE)
        # Toasts live 3 s: a watch of its own keeps every text shown.
        self._toasts = []
        self._toast_watch = TreeWatch(self.env, self._note_toasts, every=0.15)

    def _note_toasts(self, t):
        region = t.find(role="landmark", where=lambda n: n.name.startswith("Notifications"))
        if not region:
            return
        for alert in t.find_all(within=region, where=lambda n: n.role in ("alert", "status", "notification")
                                or n.attrs.get("xml-roles") in ("alert", "status")):
            text = t.text_of(alert, skip=("progress bar",))  # the toast's time bar
            if text and (not self._toasts or self._toasts[-1] != text):
                self._toasts.append(text)

    # ---- waiting ----
    @staticmethod
    def wait(fn, timeout, every=0.1):
        deadline = time.monotonic() + timeout
        while True:
            value = fn()
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(every)

    def tree(self):
        """A fresh reading of the application's accessibility tree."""
        return self.ui.tree()

    def wait_ui(self, fn, timeout):
        """Reads the tree until fn(tree) is truthy; returns that value."""
        return self.ui.wait(fn, timeout)

    def path(self):
        return self.tree().path()

    def toasts(self):
        return list(self._toasts)

    def stop_toast_watch(self):
        """Stops the reader of toasts (a benchmark does not want its walks of
        the tree counted in the application's CPU)."""
        if self._toast_watch:
            self._toast_watch.close()
            self._toast_watch = None

    # ---- X ----
    def xdo(self, *args):
        return run(["xdotool"] + [str(a) for a in args], env=self.env)

    def visible_windows(self):
        """Ids of the mapped windows that carry a name, with their names."""
        ids = self.xdo("search", "--onlyvisible", "--name", "").stdout.split()
        out = {}
        for w in ids:
            out[w] = self.xdo("getwindowname", w).stdout.rstrip("\n")
        return out

    def window_role(self, window):
        """WM_WINDOW_ROLE of a window (GTK names its dialogs by class there)."""
        out = run(["xprop", "-id", str(window), "WM_WINDOW_ROLE"], env=self.env).stdout
        m = re.search(r'= "(.*)"', out)
        return m.group(1) if m else None

    def main_window(self):
        ids = self.xdo("search", "--onlyvisible", "--name", f"^{TITLE}$").stdout.split()
        return ids[0] if ids else None

    def window_origin(self):
        """Where the main window's top left corner is on the display."""
        frame = self.tree().find(role="frame", name=TITLE)
        return (frame.rect[0], frame.rect[1]) if frame else (0, 0)

    def click_at(self, x, y, repeat=1):
        """A real pointer click at (x, y) of the display."""
        args = ["mousemove", "--sync", int(x), int(y), "click"]
        if repeat > 1:
            args += ["--repeat", repeat, "--delay", 150]
        self.xdo(*(args + [1]))

    def click(self, find, timeout=20, repeat=1):
        """A real pointer click in the middle of the node find(tree) gives, as
        soon as it is on screen; returns that node."""
        node = self.wait_ui(lambda t: (lambda n: n if n and n.shown() else None)(find(t)), timeout)
        if not node:
            raise RuntimeError("nothing to click: " + (getattr(find, "__doc__", None) or repr(find)))
        self.click_at(*node.centre, repeat=repeat)
        return node

    def type_text(self, window, text):
        self.xdo("windowfocus", "--sync", window)
        self.xdo("type", "--window", window, "--delay", 40, text)

    def key(self, window, *keys):
        self.xdo("windowfocus", "--sync", window)
        self.xdo("key", "--window", window, *keys)

    def grab(self):
        shot = subprocess.run([self.grab_exe, TITLE], env=self.env, capture_output=True, timeout=30)
        if shot.returncode != 0 or not shot.stdout.startswith(b"P6"):
            return None
        return Shot(shot.stdout)

    def save(self, shot, name):
        path = os.path.join(self.artefacts, name)
        write_png(path, shot.w, shot.h, shot.px)
        return path

    # ---- the end ----
    def close(self):
        if getattr(self, "_toast_watch", None):
            self.stop_toast_watch()
        if self.ui:
            self.ui.close()
            self.ui = None
        for p in reversed(self.procs):
            if p.poll() is None:
                if p is getattr(self, "sim", None):
                    try:
                        p.stdin.close()
                        p.wait(timeout=5)
                        continue
                    except (subprocess.TimeoutExpired, OSError):
                        pass
                stop_process(p)
        self.procs = []
        for ns in reversed(self.namespaces):
            run(["ip", "netns", "del", ns])
        self.namespaces = []
        shutil.rmtree(self.work, ignore_errors=True)
        signal.signal(signal.SIGTERM, self._old_term)


def fnv1a64(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


class Results:
    def __init__(self):
        self.items = []
        self.started = time.monotonic()

    def check(self, name, ok, detail=""):
        self.items.append(bool(ok))
        at = time.monotonic() - self.started
        print(f"{'PASS' if ok else 'FAIL'} [{at:5.1f} s] {name} {detail}".rstrip(), flush=True)
        return ok

    def ok(self):
        return bool(self.items) and all(self.items)

    def summary(self):
        passed = sum(self.items)
        print(f"{passed} passed, {len(self.items) - passed} failed", flush=True)


def dumps(v):
    return json.dumps(v, ensure_ascii=False)


def run_case(args, sim_args, tools, case):
    """Starts the rig (args.exe, .sim, .grab, .artefacts) with the machine's
    `sim_args` and runs case(rig, results): missing `tools` or a Skip exit
    77, an exception is a failed check, the namespaces must be gone
    afterwards, and when anything failed the last lines of the application
    and of the machine go to stderr. Returns the exit code."""
    r = Results()
    started = time.monotonic()
    rig = None
    try:
        require_tools(*tools)
        rig = AppRig(args.exe, args.sim, args.grab, sim_args, args.artefacts)
        rig.start()
        print(f"PC namespace {rig.pc} ({PC_ADDR}), machine namespace {rig.machine} ({MACHINE_ADDR}),"
              f" display :{rig.display}", flush=True)
        case(rig, r)
    except Skip as e:
        if rig:
            rig.close()
        print(f"SKIP {e}")
        return SKIP
    except Exception as e:  # noqa: BLE001 - reported as a failed check
        r.check("the run completes", False, f"{type(e).__name__}: {e}")
    finally:
        if rig:
            app_out = rig.app_lines.drain() if rig.app_lines else []
            sim_out = rig.sim_lines.drain() if rig.sim_lines else []
            rig.close()
            left = rig.namespaces_left()
            r.check("the network namespaces are gone afterwards", not left, repr(left))
            if not r.ok():
                print("--- application output (last lines)\n" + "\n".join(app_out[-40:]), file=sys.stderr)
                print("--- simulated machine\n" + "\n".join(sim_out[-40:]), file=sys.stderr)
    print(f"run took {time.monotonic() - started:.1f} s")
    r.summary()
    return 0 if r.ok() else 1
