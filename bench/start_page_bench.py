#!/usr/bin/env python3
"""CPU of the application as the README starts it, under Xvfb, over 10 s:
the start page (the animated background) with its animation frames a second,
and the dashboard with no machine answering. CPU is that of all the
application's processes (the web engine's processes included), in percent
of one core; each figure is printed beside its goal and the ratio, and the
start page beside the same page with its animation loop stopped, measured in
the same run.

  start_page_bench.py --exe <quelt-vantrel-laser> --sim <screen_sim_controller>
  env: QVL_BENCH_SECONDS (10)
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from screen_harness import ScreenRig  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def tree_cpu(root):
    """CPU seconds used so far by `root` and every process below it."""
    children, times = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(pid))
        times[int(pid)] = (int(fields[11]) + int(fields[12])) / TICK
    total, todo = 0.0, [root]
    while todo:
        pid = todo.pop()
        total += times.get(pid, 0.0)
        todo.extend(children.get(pid, []))
    return total


COUNT_FRAMES = ("(() => { if (window.__frames !== undefined) return 0; window.__frames = 0;"
                " const f = () => { window.__frames++; requestAnimationFrame(f); }; requestAnimationFrame(f); return 0; })()")


def measure(rig, seconds):
    rig.page.evaluate(COUNT_FRAMES)
    frames0 = rig.page.evaluate("window.__frames")
    cpu0, t0 = tree_cpu(rig.app.pid), time.monotonic()
    time.sleep(seconds)
    cpu1, t1 = tree_cpu(rig.app.pid), time.monotonic()
    frames1 = rig.page.evaluate("window.__frames")
    return 100 * (cpu1 - cpu0) / (t1 - t0), (frames1 - frames0) / (t1 - t0)


def line(name, value, unit, base, base_name):
    ratio = value / base if base else float("nan")
    print(f"  {name:<44} {value:7.1f} {unit:<10} {base_name} {base:6.1f}   ratio {ratio:5.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    args = ap.parse_args()
    seconds = float(os.environ.get("QVL_BENCH_SECONDS", "10"))
    rig = ScreenRig(args.exe, args.sim, "127.0.0.58")
    try:
        rig.wait_page("!!document.querySelector('.background-pattern-canvas')", 30)
        time.sleep(3)  # the rings have appeared; the cells pulse
        start_cpu, start_fps = measure(rig, seconds)
        # The dashboard of a machine that does not answer: nothing listens on port 9.
        rig.page.evaluate("(() => { history.pushState({ usr: { ip: '127.0.0.58:9' }, key: 'bench', idx: 1 }, '', '/dashboard');"
                          " dispatchEvent(new PopStateEvent('popstate', { state: history.state })); return 0; })()")
        time.sleep(8)
        dash_cpu, dash_fps = measure(rig, seconds)
        route = rig.page.evaluate("location.pathname")
        # Back to the start page, its animation loop stopped: the same page standing still.
        rig.page.evaluate("(() => { history.pushState(null, '', '/'); dispatchEvent(new PopStateEvent('popstate'));"
                          " return 0; })()")
        time.sleep(4)
        rig.page.evaluate("window.requestAnimationFrame = () => 0; 0")
        time.sleep(1)
        still_cpu, _ = measure(rig, seconds)
    finally:
        rig.close()
    print(f"\napplication as shipped, {seconds:.0f} s per figure, CPU of all its processes in % of one core")
    line("start page: CPU", start_cpu, "%", 15.0, "goal")
    line("start page: animation frames", start_fps, "/s", 60.0, "goal")
    line("start page: CPU over the page standing still", start_cpu, "%", still_cpu, "still")
    line(f"dashboard, no machine answering ({route}): CPU", dash_cpu, "%", 2.0, "goal")
    print(f"  (animation frames on the dashboard {dash_fps:.1f}/s)")


if __name__ == "__main__":
    main()
