#!/usr/bin/env python3
"""The window test: starts an application of the shell under its own Xvfb
display and checks it from outside (X11) and from its page (result lines
"E2E <name> <ok|fail> <detail>" on the application's standard output).

  shell_e2e.py --exe <app> --probe <shell_x11probe> [--page-checks]

--page-checks: the application is the shell's demo, whose page runs the
bridge checks; without it only the window-level checks run (any
application of the shell, the real one included).
"""

import argparse
import os
import queue
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window-rig"))
from xvfb_display import start_xvfb  # noqa: E402

TITLE = "Quelt Vantrel Laser"
PAGE_CHECKS = [
    "answer", "answer-fetched", "bytes-round-trip", "page-link", "event-inline", "event-fetched", "mouse-event", "mouse-event-sent",
    "grant-pull-file-refused", "grant-push-file-passes", "set-resizable-refused",
    "set-size", "secure-context", "remote-content-blocked", "navigation-refused",
    "new-window-link-to-opener", "ctrl-click-link-to-opener", "route-select-device",
]
OPENED_URLS = ["https://example.com/yeni?a=1&b=2", "mailto:destek@example.com"]

results = []


def check(name, ok, detail=""):
    results.append((name, ok))
    print(f"{'PASS' if ok else 'FAIL'} {name} {detail}".rstrip(), flush=True)


class App:
    def __init__(self, exe, env):
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, encoding="utf-8", errors="replace")
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._drain, daemon=True).start()

    @staticmethod
    def _read(stream, q):
        for line in stream:
            q.put(line.rstrip("\n"))
        q.put(None)

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))

    def results_until_done(self, timeout, actions=None):
        """Page results by name, read until "E2E done" or the timeout;
        actions[name]() runs when the page reports `name`."""
        got = {}
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[0] == "E2E":
                got[parts[1]] = (parts[2] == "ok", parts[3] if len(parts) > 3 else "")
                if actions and parts[1] in actions:
                    actions[parts[1]]()
                if parts[1] == "done":
                    break
        return got

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def probe(probe_exe, env, action):
    out = subprocess.run([probe_exe, action, TITLE], env=env, capture_output=True, text=True, timeout=20)
    return out.stdout.split("\n")


def wait_window(probe_exe, env, timeout=30):
    deadline = time.monotonic() + timeout
    lines = []
    while time.monotonic() < deadline:
        lines = probe(probe_exe, env, "list")
        if lines and lines[0] != "count 0":
            return lines
        time.sleep(0.2)
    return lines


def ctrl_click(env):
    """A real click with Ctrl held, near the top left corner of the window."""
    win = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], env=env, capture_output=True,
                         text=True, timeout=20).stdout.split()
    if not win:
        return
    subprocess.run(["xdotool", "mousemove", "--window", win[0], "40", "40", "sleep", "0.2", "keydown", "ctrl",
                    "click", "1", "keyup", "ctrl"], env=env, timeout=20)


def close_and_check_exit(app, probe_exe, env, label):
    probe(probe_exe, env, "close")
    code = app.wait_exit(20)
    check(f"{label}: closing the window ends the process", code == 0, f"exit code {code}")
    app.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--page-checks", action="store_true")
    args = ap.parse_args()

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="qvl-e2e-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QVL_", "WEBKIT_"))}
        # A stand-in for the system's URL handler: records its arguments.
        bindir = os.path.join(home, "bin")
        os.makedirs(bindir)
        opened = os.path.join(home, "opened.txt")
        with open(os.path.join(bindir, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{opened}'; done\n")
        os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
        env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
        env.update({
            "DISPLAY": f":{display}", "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": home,
        })

        # 1. The window, and the page's checks of the bridge.
        run_env = dict(env, QVL_DEMO_MODE="e2e")
        app = App(args.exe, run_env)
        try:
            lines = wait_window(args.probe, env)
            if args.page_checks:
                got = app.results_until_done(90, {"click-target": lambda: ctrl_click(env)})
                for name in PAGE_CHECKS:
                    ok, detail = got.get(name, (False, "no result"))
                    check(name, ok, detail)
                # The opener starts the handler from a task of its own.
                args_seen = []
                for _ in range(100):
                    args_seen = open(opened).read().splitlines() if os.path.exists(opened) else []
                    if len(args_seen) >= len(OPENED_URLS):
                        break
                    time.sleep(0.1)
                check("the links went to the system's handler, one argument each", args_seen == OPENED_URLS,
                      repr(args_seen))
                lines = probe(args.probe, env, "list")
            else:
                time.sleep(2)  # let the page settle; the size must hold while it loads
                lines = probe(args.probe, env, "list")
            check("exactly one window titled " + TITLE, lines[0] == "count 1", lines[0] if lines else "")
            size = lines[1] if len(lines) > 1 else ""
            check("client area 1072 x 812", size == "size 1072 812", size)
            close_and_check_exit(app, args.probe, env, "first run")
        finally:
            app.kill()
            if results and not all(ok for _, ok in results):
                print("\n".join(app.stderr[-30:]), file=sys.stderr)

        # 2. Local storage survives a restart of the application.
        if args.page_checks:
            value = "kayıt-" + secrets.token_hex(4)
            for mode in ("storage-write", "storage-read"):
                app = App(args.exe, dict(env, QVL_DEMO_MODE=mode, QVL_DEMO_VALUE=value))
                try:
                    wait_window(args.probe, env)
                    got = app.results_until_done(60)
                    ok, detail = got.get(mode, (False, "no result"))
                    check(mode, ok, detail)
                    close_and_check_exit(app, args.probe, env, mode)
                finally:
                    app.kill()
    finally:
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
        shutil.rmtree(home, ignore_errors=True)

    failed = sum(1 for _, ok in results if not ok)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
