"""The rig of the application's window tests: two network namespaces joined
by a veth pair, the PC (the real application) on one side and the machine
(app_sim_machine) on the other, an Xvfb display outside that both reach
through its file-system socket, WebKitGTK's remote inspector reached inside
the PC's namespace to read the page, and xdotool for the operator's clicks
and keys."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from app_session import product_env
from proc_lines import Lines
from screen_inspector import Inspector
from xvfb_display import start_xvfb

TITLE = "Quelt Vantrel Laser"
PC_ADDR, MACHINE_ADDR = "10.213.0.1", "10.213.0.2"
NS_PREFIX = "qvle2e-"
SKIP = 77
CLONE_NEWNET = 0x40000000
INSPECTOR_PORT = 9222  # on the PC namespace's own loopback

_libc = ctypes.CDLL(None, use_errno=True)


class Skip(Exception):
    pass


def require_tools(*tools):
    if os.geteuid() != 0:
        raise Skip("network namespaces need root")
    for t in ("ip", "Xvfb", "xdotool") + tools:
        if shutil.which(t) is None:
            raise Skip(f"{t} is missing")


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


def _socket_in_netns(ns, address, timeout):
    """A TCP connection made from inside `ns`: only this short-lived thread
    enters the namespace, and the socket stays there."""
    box = {}

    def go():
        try:
            fd = os.open(f"/run/netns/{ns}", os.O_RDONLY | os.O_CLOEXEC)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns " + ns)
            finally:
                os.close(fd)
            box["sock"] = socket.create_connection(address, timeout=timeout)
        except BaseException as e:  # noqa: BLE001 - handed to the caller
            box["error"] = e

    t = threading.Thread(target=go)
    t.start()
    t.join()
    if "error" in box:
        raise box["error"]
    return box["sock"]


def inspector_in_netns(ns, host, port, timeout=60):
    """screen_inspector's client, its sockets opened inside the PC's namespace."""
    return Inspector(host, port, timeout, connect=lambda address, t: _socket_in_netns(ns, address, t))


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


class AppRig:
    """Namespaces, display, simulated machine and the application; close()
    takes all of it down again, namespaces included, whatever happened."""

    def __init__(self, app_exe, sim_exe, grab_exe, sim_args, artefacts=None):
        self.app_exe, self.sim_exe, self.grab_exe = app_exe, sim_exe, grab_exe
        self.procs = []
        self.namespaces = []
        self.page = None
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
        env = dict(self.env, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{INSPECTOR_PORT}")
        self.app = subprocess.Popen(dies_with_us(self.in_ns(self.pc, [self.app_exe])), env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, errors="replace")
        self.procs.append(self.app)
        self.app_lines = Lines(self.app.stdout)

    def _open_page(self):
        self.page = inspector_in_netns(self.pc, "127.0.0.1", INSPECTOR_PORT, timeout=60)
        if not self.wait_page("location.protocol + document.readyState === 'qvl:complete'", 40):
            raise RuntimeError("the page did not load")
        self.window = self.wait(lambda: self.main_window(), 30)
        if not self.window:
            raise RuntimeError("no window titled " + TITLE)
        # Toasts live 3 s: a recorder in the page keeps every text shown.
        self.page.evaluate("""(() => {
          window.__E2E_TOASTS__ = [];
          const seen = new WeakSet();
          new MutationObserver(() => {
            for (const t of document.querySelectorAll('.Toastify__toast')) {
              if (!seen.has(t)) { seen.add(t); window.__E2E_TOASTS__.push(t.textContent.trim()); }
            }
          }).observe(document.body, {childList: true, subtree: true});
          return 0; })()""")

    # ---- waiting ----
    @staticmethod
    def wait(fn, timeout, every=0.1):
        deadline = time.monotonic() + timeout
        while True:
            value = fn()
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(every)

    def wait_page(self, expression, timeout):
        return self.wait(lambda: self.page.evaluate(expression), timeout)

    def path(self):
        return self.page.evaluate("location.pathname")

    def toasts(self):
        return self.page.evaluate("window.__E2E_TOASTS__ || []")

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

    def rect(self, js_element):
        """The viewport rectangle of the element the expression finds, or None."""
        return self.page.evaluate(f"""(() => {{ const e = ({js_element});
          if (!e) return null; const r = e.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) return null;
          return {{left: r.left, top: r.top, width: r.width, height: r.height}}; }})()""")

    def click(self, js_element, timeout=20, repeat=1):
        """A real pointer click in the middle of the element (the window has
        no frame, so page and window coordinates agree)."""
        r = self.wait(lambda: self.rect(js_element), timeout)
        if not r:
            raise RuntimeError("nothing to click: " + js_element)
        x, y = int(r["left"] + r["width"] / 2), int(r["top"] + r["height"] / 2)
        args = ["mousemove", "--window", self.window, x, y, "click"]
        if repeat > 1:
            args += ["--repeat", repeat, "--delay", 150]
        self.xdo(*(args + [1]))
        return r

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
        if self.page:
            self.page.close()
            self.page = None
        for p in reversed(self.procs):
            if p.poll() is None:
                if p is getattr(self, "sim", None):
                    try:
                        p.stdin.close()
                        p.wait(timeout=5)
                        continue
                    except (subprocess.TimeoutExpired, OSError):
                        pass
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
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
