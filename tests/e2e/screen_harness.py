"""Runs the real application under its own Xvfb with the simulated TOSK
controller, and opens the bare screen page in it through WebKitGTK's remote
inspector (no button of the product leads there; only a test build, configured
with -DQVL_WEB_TEST_PAGES=ON, has the page). Used by the screen's window test
and its benchmark."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from app_session import go, product_env, start_app
from proc_lines import Lines
from xvfb_display import start_xvfb

TITLE = "Quelt Vantrel Laser"


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class ScreenRig:
    def __init__(self, app_exe, sim_exe, address, width=1080, height=1920, fps=30, seconds=4, slices=1, bframes=0):
        self.address = address
        self.work = tempfile.mkdtemp(prefix="qvl-screen-")
        self.procs = []
        self.xvfb, self.display = start_xvfb()
        self.procs.append(self.xvfb)
        self.env = product_env(self.display, os.path.join(self.work, "home"))

        self.sim = subprocess.Popen([sim_exe, "--address", address, "--width", str(width), "--height", str(height),
                                     "--fps", str(fps), "--seconds", str(seconds), "--work", self.work,
                                     "--slices", str(slices), "--bframes", str(bframes)],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(self.sim)
        self.sim_lines = Lines(self.sim.stdout)
        ready = self.sim_lines.wait_for(lambda l: l.startswith("READY "), 120)
        if not ready:
            raise RuntimeError("the simulated controller did not start")
        self.target = ready.split(" ", 1)[1]
        self.h264 = os.path.join(self.work, f"screen-{width}x{height}-{fps}-s{slices}-b{bframes}.h264")

        self.app_err = []
        self.app, self.page = start_app(app_exe, self.env, address, free_port(address), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.procs.append(self.app)
        threading.Thread(target=lambda: [self.app_err.append(l) for l in self.app.stderr], daemon=True).start()

    def open_screen(self, probe=False):
        url = f"/screen-check?plugin=tosk&target={self.target}" + ("&probe=1" if probe else "")
        go(self.page, url)

    def wait_page(self, expression, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.page.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        return None

    def state(self):
        return self.page.evaluate("document.querySelector('[data-testid=screen-state]')?.textContent ?? ''")

    def canvas_rect(self):
        return self.page.evaluate(
            "(() => { const r = document.querySelector('[data-testid=screen-canvas]').getBoundingClientRect();"
            " return {left: r.left, top: r.top, width: r.width, height: r.height}; })()")

    def close(self):
        self.page.close()
        for p in reversed(self.procs):
            if p.poll() is None:
                if p is self.sim:
                    p.stdin.close()
                    try:
                        p.wait(timeout=5)
                        continue
                    except subprocess.TimeoutExpired:
                        pass
                p.kill()
                p.wait()
        shutil.rmtree(self.work, ignore_errors=True)
