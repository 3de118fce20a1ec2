#!/usr/bin/env python3
"""The window survives its web view: the web engine's process
(WebKitWebProcess, a child of the application) is killed with SIGKILL, as
the system's memory killer would, while the page streams; the rig is
app_e2e.py's (two network namespaces, Xvfb, the accessibility tree).

  web_process_e2e.py --case vnc|screen --exe <quelt-vantrel-laser>
                     --sim <app_sim_machine> --grab <screen_x11grab> [--artefacts DIR]

vnc:    a VNC session against x11vnc (on a display of its own, in the
        machine's namespace) shows the display's colour on the canvas; the
        web process is killed: the start page is back within 5 s, the log
        names the end, the device page lists the machine again (a command
        answers) and a new start_vnc paints the canvas again. Then the web
        process is killed until the third end within a minute: the page is
        not loaded again and the error dialog says why.
screen: the same during the live screen of the simulated TOSK controller:
        after the kill a new connect_device brings the picture back.

Prints "reload after a killed web process: N.NN s" for each kill.
Exits 77 (skipped) when root, ip, Xvfb, xdotool, x11vnc or ffmpeg are missing.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window-rig"))
sys.path.insert(0, HERE)
from app_e2e import NAME, SERIAL, VNC_SERIAL, LAN, open_device_page, screen_texts  # noqa: E402
from app_harness import MACHINE_ADDR, button, dies_with_us, machine_row, run_case  # noqa: E402
from app_session import process_tree  # noqa: E402
from xvfb_display import start_xvfb  # noqa: E402

BACK_WITHIN = 5.0  # seconds from the kill to the start page
VNC_COLOUR = (0x12, 0x34, 0x56)  # the root window of x11vnc's display
ENDED = "[shell] web process ended: crashed"
DIALOG_TEXT = "Uygulama penceresi gösterilemiyor. Uygulamayı yeniden başlatın."


def web_processes(rig):
    return [pid for pid, name in process_tree(rig.app.pid) if name.startswith("WebKitWebProc")]


def start_page(t):
    """The connection-type page, ready for a click."""
    return t.path() == "/" and button("Yerel Ağ")(t) is not None


def kill_web_process(rig, r):
    """Kills the web process; returns (seconds until the start page was back
    in a new one, or None) and the time of the kill."""
    old = web_processes(rig)
    if not r.check("the application has a web process", old, repr(old)):
        return None, time.monotonic()
    for pid in old:
        os.kill(pid, signal.SIGKILL)
    killed = time.monotonic()
    back = rig.wait(lambda: set(web_processes(rig)) - set(old) and start_page(rig.tree()), BACK_WITHIN + 25,
                    every=0.05)
    took = time.monotonic() - killed if back else None
    print(f"reload after a killed web process: {took:.2f} s" if took else "the page did not come back", flush=True)
    return took, killed


def page_comes_back(rig, r, where):
    since = len(rig.app_lines.drain())
    took, killed = kill_web_process(rig, r)
    r.check(f"{where}: the web process is killed and the start page is back within {BACK_WITHIN:.0f} s",
            took is not None and took <= BACK_WITHIN, f"{took:.2f} s" if took else "not back")
    ended = rig.wait(lambda: ENDED in rig.app_lines.drain()[since:], 5)
    r.check("the application's log names the web process's end", ended, repr(rig.app_lines.drain()[since:][-5:]))
    return killed


def canvas_coloured(rig):
    """Pixels of x11vnc's display colour in the window (the canvas shows it)."""
    shot = rig.grab()
    if not shot:
        return 0
    px, want = shot.px, bytes(VNC_COLOUR)
    return sum(1 for i in range(0, len(px), 3 * 16) if px[i:i + 3] == want)


def vnc_picture(rig, r, when):
    rig.click(machine_row)
    r.check(f"{when}: picking the machine opens /vnc", rig.wait(lambda: rig.path() == "/vnc", 20), rig.path())
    n = rig.wait(lambda: canvas_coloured(rig) > 10000, 30, every=0.5)
    shot = rig.grab()
    if shot:
        print(f"artefact {rig.save(shot, when.replace(' ', '-') + '.png')}", flush=True)
    r.check(f"{when}: the canvas shows x11vnc's display (start_vnc streams to this page)", n,
            "" if n else repr(rig.app_lines.drain()[-5:]))


def bound(rig, r, first_kill):
    """Kills until the third end within a minute; the page comes back after
    each end before it, not after that one, and the dialog says why."""
    if time.monotonic() - first_kill > 50:
        time.sleep(max(0.0, first_kill + 61 - time.monotonic()))  # away from the minute's edge
        kills = []
    else:
        kills = [first_kill]
    while len(kills) < 2:
        took, killed = kill_web_process(rig, r)
        kills.append(killed)
        r.check(f"end {len(kills)} within a minute: the page is loaded again", took is not None)
    for pid in web_processes(rig):
        os.kill(pid, signal.SIGKILL)
    dialog = rig.wait_ui(lambda t: t.find(contains=DIALOG_TEXT, where=lambda n: n.role in ("alert", "dialog")), 20)
    r.check("the third end within a minute opens the error dialog", dialog is not None,
            rig.tree().dump() if not dialog else "")
    time.sleep(3)
    r.check("and the page is not loaded again", not start_page(rig.tree()), rig.tree().path())
    r.check("the log says so", rig.app_lines.wait_for(lambda l: "is not loaded again" in l, 5) is not None)


def vnc_case(rig, r):
    xvfb, display = start_xvfb(dies_with_us, size="1024x640")  # the VNC page's canvas
    rig.procs.append(xvfb)
    env = dict(rig.env, DISPLAY=f":{display}")
    vnc = subprocess.Popen(dies_with_us(rig.in_ns(rig.machine, [
        "x11vnc", "-display", f":{display}", "-listen", MACHINE_ADDR, "-rfbport", "5900", "-forever", "-shared",
        "-nopw", "-quiet"])), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rig.procs.append(vnc)
    listening = rig.wait(lambda: subprocess.run(rig.in_ns(rig.machine, ["ss", "-Hltn", "sport = :5900"]),
                                                capture_output=True, text=True).stdout.strip(), 20, every=0.2)
    r.check("x11vnc listens in the machine's namespace", listening)
    # Now that x11vnc holds the display open: Xvfb resets the root when its last client leaves.
    subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % VNC_COLOUR], env=env, check=True, timeout=30)

    open_device_page(rig, r)
    vnc_picture(rig, r, "first")
    killed = page_comes_back(rig, r, "during the VNC session")
    row = open_device_page(rig, r)
    r.check("a command answers: the device page lists the machine again", row is not None)
    vnc_picture(rig, r, "after the kill")
    bound(rig, r, killed)


def screen_case(rig, r):
    open_device_page(rig, r)
    rig.click(machine_row)
    r.check("picking the machine opens the dashboard", rig.wait(lambda: rig.path() == "/dashboard", 20), rig.path())
    r.check("the live screen shows its picture", rig.wait_ui(lambda t: screen_texts(t) == [], 30))
    page_comes_back(rig, r, "during the live screen")
    row = open_device_page(rig, r)
    r.check("a command answers: the device page lists the machine again", row is not None)
    hellos = len([l for l in rig.sim_lines.drain() if l.startswith("HELLO ")])
    rig.click(machine_row)
    r.check("the dashboard opens again", rig.wait(lambda: rig.path() == "/dashboard", 20), rig.path())
    hello = rig.wait(lambda: len([l for l in rig.sim_lines.drain() if l.startswith("HELLO ")]) > hellos, 30)
    r.check("a new connect_device reaches the controller", hello)
    r.check("and its picture reaches the new page", rig.wait_ui(lambda t: screen_texts(t) == [], 30),
            repr(screen_texts(rig.tree())))
    violations = [l for l in rig.sim_lines.drain() if l.startswith("VIOLATION")]
    r.check("the simulated machine saw no protocol violation", not violations, repr(violations[:5]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", choices=["vnc", "screen"], required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--grab", required=True)
    ap.add_argument("--artefacts")
    args = ap.parse_args()
    args.exe, args.sim, args.grab = (os.path.abspath(p) for p in (args.exe, args.sim, args.grab))
    serial = VNC_SERIAL if args.case == "vnc" else SERIAL
    sim_args = ["--name", NAME, "--serial", serial, "--lan", LAN]
    if args.case == "screen":
        sim_args += ["--screen", "--width", "1280", "--height", "800", "--fps", "30", "--seconds", "3"]
    tools = {"vnc": ("x11vnc", "xsetroot", "ss"), "screen": ("ffmpeg",)}[args.case]
    return run_case(args, sim_args, tools, vnc_case if args.case == "vnc" else screen_case)


if __name__ == "__main__":
    sys.exit(main())
