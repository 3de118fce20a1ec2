"""An Xvfb display of a test's own. Xvfb picks the number itself
(-displayfd), so window tests running side by side never share a display:
on a shared one each would find, and close, the other's window of the same
title."""

import os
import subprocess
import time


def start_xvfb(wrap=lambda cmd: cmd, timeout=30, size="1920x1080"):
    """Starts Xvfb with a screen of `size`; returns (process, display number)."""
    rfd, wfd = os.pipe()
    proc = subprocess.Popen(wrap(["Xvfb", "-displayfd", str(wfd), "-screen", "0", f"{size}x24", "-nolisten", "tcp"]),
                            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(rfd, 16)
            if not chunk:
                break
            number += chunk
    finally:
        os.close(rfd)
    if not number.strip():
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not start")
    display = int(number)
    # The number comes as soon as the server listens; wait until it answers a
    # client, so the application's first connection never meets a busy server.
    env = dict(os.environ, DISPLAY=f":{display}")
    while time.monotonic() < deadline:
        if subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return proc, display
        time.sleep(0.1)
    proc.kill()
    proc.wait()
    raise RuntimeError(f"Xvfb :{display} does not answer")
