"""The window tests' view of the real application: what its accessibility
tree (AT-SPI, read as a screen reader reads it) says is on screen: roles,
names, texts, states and screen rectangles. Nothing is run inside the page.

The application and the reader share a private session bus (a desktop
session always has one); its socket is a path, so it is reachable from a
network namespace too."""

import json
import os
import subprocess
import threading
import time
import urllib.parse

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_reader.py")
# GObject introspection (AT-SPI's enums) is Debian's: the reader runs under
# Debian's python, whatever runs the test.
SYSTEM_PYTHON = "/usr/bin/python3"
APP_NAME = "quelt-vantrel-laser"
EMBED = "\ufffc"  # where a child object sits in its parent's text


def start_session_bus(directory, env):
    """A session bus of its own under `directory`; returns (process, address)."""
    os.makedirs(directory, exist_ok=True)
    address = "unix:path=" + os.path.join(directory, "bus")
    p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                          "--print-address=1"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline().strip()
    if not line:
        p.kill()
        raise RuntimeError("dbus-daemon did not start")
    return p, address


class Node:
    __slots__ = ("index", "parent", "role", "name", "text", "attrs", "rect", "states", "children")

    def __init__(self, index, raw):
        self.index = index
        self.parent, self.role, self.name, self.text, self.attrs, self.rect, self.states = raw
        self.children = []

    @property
    def tag(self):
        return self.attrs.get("tag")

    @property
    def centre(self):
        x, y, w, h = self.rect
        return x + w // 2, y + h // 2

    def shown(self):
        return self.rect is not None and self.rect[2] > 0 and self.rect[3] > 0 and "showing" in self.states

    def __repr__(self):
        return f"<{self.role} {self.name!r} {self.text[:40]!r} {self.rect}>"


class Tree:
    """One reading of the tree."""

    def __init__(self, raw):
        self.nodes = [Node(i, r) for i, r in enumerate(raw)]
        for n in self.nodes:
            if n.parent >= 0:
                self.nodes[n.parent].children.append(n)

    def windows(self):
        return [n for n in self.nodes if n.parent == -1]

    def document(self):
        return self.find(role="document web")

    def uri(self):
        d = self.document()
        return d.attrs.get("URI") if d else None

    def path(self):
        u = self.uri()
        return urllib.parse.urlsplit(u).path if u else None

    def under(self, node):
        """`node` and everything below it, in tree order."""
        out, stack = [], [node]
        while stack:
            n = stack.pop()
            out.append(n)
            stack.extend(reversed(n.children))
        return out

    def text_of(self, node, skip=()):
        """What a reader hears for `node`: its name and texts and those below
        it, leaving out nodes of the roles in `skip`."""
        parts = []
        for n in self.under(node):
            if n.role in skip:
                continue
            if n.text:
                parts.append(n.text.replace(EMBED, " "))
            elif n.name and not n.children:
                parts.append(n.name)
        return " ".join(" ".join(parts).split())

    def find_all(self, role=None, name=None, text=None, contains=None, tag=None, within=None, shown=False,
                 where=None):
        """Nodes matching every given filter: `name`/`text` exactly, `contains`
        somewhere in the node's name or the texts below it."""
        pool = self.under(within) if within is not None else self.nodes
        out = []
        for n in pool:
            if role is not None and n.role != role:
                continue
            if name is not None and n.name.strip() != name:
                continue
            if text is not None and n.text.replace(EMBED, "").strip() != text:
                continue
            if tag is not None and n.tag != tag:
                continue
            if shown and not n.shown():
                continue
            if contains is not None and contains not in n.name and contains not in self.text_of(n):
                continue
            if where is not None and not where(n):
                continue
            out.append(n)
        return out

    def find(self, **kw):
        found = self.find_all(**kw)
        return found[0] if found else None

    def dump(self, limit=400):
        depth = {}
        lines = []
        for n in self.nodes[:limit]:
            depth[n.index] = depth.get(n.parent, -1) + 1
            lines.append("  " * depth[n.index] + repr(n))
        return "\n".join(lines)


class A11y:
    """Reads the application's tree on demand (each read is a fresh walk)."""

    def __init__(self, env, app_name=APP_NAME):
        self.app_name = app_name
        self.proc = subprocess.Popen([SYSTEM_PYTHON, READER], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def tree(self):
        self.proc.stdin.write(json.dumps({"op": "tree", "app": self.app_name}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the accessibility reader stopped")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError("accessibility reader: " + answer["error"])
        return Tree(answer["nodes"])

    def wait(self, fn, timeout, every=0.1):
        """Reads the tree until fn(tree) is truthy; returns that value, or the
        last falsy one at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            value = fn(self.tree())
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(every)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class TreeWatch:
    """Hands every reading of the tree to seen(tree), on a thread and a reader
    of its own, one each `every` seconds (0: as fast as a reading goes) until
    close(): for what shows too briefly for a test's own readings (a toast,
    a progress figure, a phase of a dialog)."""

    def __init__(self, env, seen, every=0.0):
        self._reader = A11y(env)
        self._seen = seen
        self._every = every
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(self._every):
            try:
                t = self._reader.tree()
            except (RuntimeError, OSError, ValueError):
                return
            self._seen(t)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=10)
        self._reader.close()
