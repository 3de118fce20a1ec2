"""What the page benchmarks see of the application from outside: its
window's repaints as the X server records them (qvl_x11paints, X's DAMAGE
extension), and the CPU of all its processes from /proc while they are
watched."""

import os
import subprocess
import sys
import threading
import time

# The window rig, shared with the window tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window-rig"))
from app_session import load, tree_cpu  # noqa: E402


class Paint:
    __slots__ = ("at", "rect", "area", "pixels")

    def __init__(self, line):
        f = line.split()
        self.at = int(f[1]) / 1e9  # CLOCK_MONOTONIC, as time.monotonic()
        self.rect = tuple(int(v) for v in f[2:6])
        self.area = int(f[6])
        self.pixels = bytes.fromhex(f[7]) if len(f) > 7 and f[7] != "-" else None


class Watch:
    """Runs qvl_x11paints on the window `title` for `seconds`; result() waits
    for it and gives (window size, [Paint])."""

    def __init__(self, tool, env, title, seconds, region=None, grab=None, step=1):
        cmd = [tool, title, str(seconds)]
        if region:
            cmd += ["--region"] + [str(int(v)) for v in region]
        if grab:
            cmd += ["--grab"] + [str(int(v)) for v in grab] + [str(step)]
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.seconds = seconds
        # Read from the start: with grabs a line is kilobytes, and a full pipe
        # would hold the tool up between repaints (they would merge).
        self._out = {}
        self._reader = threading.Thread(target=lambda: self._out.update(zip(("out", "err"), self.proc.communicate())),
                                        daemon=True)
        self._reader.start()

    def result(self):
        self._reader.join(timeout=self.seconds + 60)
        if self._reader.is_alive():
            self.proc.kill()
            self._reader.join()
        out, err = self._out.get("out", ""), self._out.get("err", "")
        lines = out.splitlines()
        if self.proc.returncode != 0 or not lines or not lines[0].startswith("WINDOW "):
            raise RuntimeError(f"qvl_x11paints failed ({self.proc.returncode}): {err.strip()}")
        size = tuple(int(v) for v in lines[0].split()[2:4])
        return size, [Paint(l) for l in lines[1:] if l.startswith("PAINT ")]


def watch_with_cpu(tool, env, title, pid, seconds, **kw):
    """Repaints of the window and CPU of the process tree `pid` over the same
    `seconds`: (CPU in % of one core, load, window size, [Paint])."""
    w = Watch(tool, env, title, seconds, **kw)
    cpu0, t0 = tree_cpu(pid), time.monotonic()
    time.sleep(seconds)
    cpu1, t1 = tree_cpu(pid), time.monotonic()
    size, paints = w.result()
    return 100 * (cpu1 - cpu0) / (t1 - t0), load(), size, paints


def line(name, value, unit, base, base_name, at_load=None):
    """One figure beside its baseline and the ratio."""
    ratio = value / base if base else float("nan")
    where = f"   (load {at_load})" if at_load else ""
    print(f"  {name:<52} {value:7.1f} {unit:<4} {base_name} {base:6.1f}   ratio {ratio:5.2f}{where}", flush=True)
