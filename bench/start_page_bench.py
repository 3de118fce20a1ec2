#!/usr/bin/env python3
"""CPU of the application as the README starts it (nothing added to its
environment, nothing run in its page), under Xvfb, over 10 s: the start page
(the animated background) and the dashboard with no machine answering. CPU
is that of all the application's processes (the web engine's included), in
percent of one core, from /proc. Beside it, seen from outside: how often the
window was repainted (X's DAMAGE extension, over the same seconds) and how
much of it, in windows' area a second, which is what the CPU follows without
a GPU; the baseline for those is the page that redrew every animation frame
(56 repaints and 8.7 windows' area a second, measured before the tiles). Each
figure is printed beside its goal or baseline and the ratio.

The dashboard is reached as an operator does: the connection-type page's
"Yerel Ağ", then the machine the simulated peer announces; the peer is then
stopped, so the dashboard is left with no machine answering.

  start_page_bench.py --exe <quelt-vantrel-laser> --sim <app_sim_machine>
                      --grab <qvl_x11grab> --paints <qvl_x11paints>
  env: QVL_BENCH_SECONDS (10), QVL_BENCH_ROUNDS (1)
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The window rig, shared with the window tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window-rig"))
from app_harness import TITLE, AppRig, machine_row  # noqa: E402
from x11_watch import line, watch_with_cpu  # noqa: E402


def figures(args, rig, seconds):
    cpu, at_load, size, paints = watch_with_cpu(args.paints, rig.env, TITLE, rig.app.pid, seconds)
    window = size[0] * size[1] or 1
    return {"cpu": cpu, "load": at_load, "repaints": len(paints) / seconds,
            "area": sum(p.area for p in paints) / window / seconds}


def measure(args, seconds):
    rig = AppRig(args.exe, args.sim, args.grab, ["--name", "Vantrel", "--serial", "QV0001"])
    rig.start()
    try:
        rig.stop_toast_watch()
        if rig.path() != "/":
            raise RuntimeError("the application did not start on its start page: " + str(rig.path()))
        time.sleep(3)  # the rings have appeared; the cells pulse
        start = figures(args, rig, seconds)
        rig.click(lambda t: t.find(role="push button", name="Yerel Ağ"))
        rig.click(machine_row, timeout=30)
        if not rig.wait(lambda: rig.path() == "/dashboard", 20):
            raise RuntimeError("the machine's row did not lead to the dashboard: " + str(rig.path()))
        # The machine goes away: its simulator ends with its standard input.
        rig.sim.stdin.close()
        rig.sim.wait(timeout=10)
        time.sleep(8)
        dash = figures(args, rig, seconds)
        route = rig.path()
    finally:
        rig.close()
    return {"start": start, "dash": dash, "route": route}


def report(r, seconds, title):
    s, d = r["start"], r["dash"]
    print(f"\n{title}: application as shipped, {seconds:.0f} s per figure, CPU of all its processes in % of one core")
    line("start page: CPU", s["cpu"], "%", 15.0, "goal", s["load"])
    # The page draws a tile 12 times a second by design; each figure still
    # moves as if stepped 60 times a second. How many animation frames the
    # engine runs is not visible from outside, only what reaches the screen.
    line("start page: window repaints", s["repaints"], "/s", 56.0, "baseline (every frame redrawn)")
    line("start page: windows' area repainted", s["area"], "/s", 8.7, "baseline (every frame redrawn)")
    line(f"dashboard, no machine answering ({r['route']}): CPU", d["cpu"], "%", 2.0, "goal", d["load"])
    print(f"  (dashboard: {d['repaints']:.1f} repaints a second, {d['area']:.3f} windows' area a second)")


def main():
    ap = argparse.ArgumentParser()
    for name in ("--exe", "--sim", "--grab", "--paints"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    seconds = float(os.environ.get("QVL_BENCH_SECONDS", "10"))
    rounds = int(os.environ.get("QVL_BENCH_ROUNDS", "1"))
    # The machine is shared: each round says its load, and the quietest one
    # (lowest one-minute load at its start-page figure) is printed last.
    results = []
    for k in range(rounds):
        results.append(measure(args, seconds))
        report(results[-1], seconds, f"round {k + 1} of {rounds}")
    if rounds > 1:
        quiet = min(results, key=lambda r: float(r["start"]["load"].split()[0]))
        report(quiet, seconds, "quietest round")


if __name__ == "__main__":
    main()
