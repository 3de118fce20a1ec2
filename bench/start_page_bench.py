#!/usr/bin/env python3
"""CPU of the application as the README starts it, under Xvfb, over 10 s:
the start page (the animated background) with the frames it asks for (it
asks only when a figure is due to change) and the animation frames the
engine runs for a loop of the benchmark's own that asks for every one,
and the dashboard with no machine answering. CPU is that of all the
application's processes (the web engine's processes included), in percent
of one core; each figure is printed beside its goal and the ratio, and the
start page beside the same page with its animation loop stopped, measured in
the same run. Beside the start page's CPU: how often the engine repainted
the window and how much of it (from its own timeline), which is what the
CPU follows without a GPU. The start page's CPU is measured once more with
the application started with nothing added to its environment (the other
figures need WebKit's remote inspector to read the page).

  start_page_bench.py --exe <quelt-vantrel-laser> --sim <screen_sim_controller>
  env: QVL_BENCH_SECONDS (10), QVL_BENCH_ROUNDS (1)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from app_session import bench_args, go, load, product_env, tree_cpu  # noqa: E402
from screen_harness import TITLE, ScreenRig  # noqa: E402
from xvfb_display import start_xvfb  # noqa: E402

# A loop of the benchmark's own that counts animation frames. It makes the
# engine run a frame every 1/60 s by itself, which costs several per cent of a
# core without a GPU, so CPU is measured without it and the frames apart.
COUNT_FRAMES = ("(() => { if (window.__frames !== undefined) return 0; window.__frames = 0; window.__counting = true;"
                " const f = () => { if (!window.__counting) { window.__frames = undefined; return; }"
                " window.__frames++; requestAnimationFrame(f); }; requestAnimationFrame(f); return 0; })()")


# Counts the animation frames the page itself asks for: it asks only when a
# figure is due to change, so this is how often it draws.
COUNT_REQUESTS = ("(() => { if (window.__asked !== undefined) return 0; window.__asked = 0;"
                  " const r = window.requestAnimationFrame.bind(window);"
                  " window.requestAnimationFrame = (f) => { window.__asked++; return r(f); }; return 0; })()")


def cpu(app, seconds):
    """CPU of all the application's processes in % of one core, and the load average at the end."""
    cpu0, t0 = tree_cpu(app.pid), time.monotonic()
    time.sleep(seconds)
    cpu1, t1 = tree_cpu(app.pid), time.monotonic()
    return 100 * (cpu1 - cpu0) / (t1 - t0), load()


def frames(rig, seconds):
    """Animation frames a second while the counter runs, and CPU (with load) meanwhile."""
    rig.page.evaluate(COUNT_FRAMES)
    time.sleep(0.5)
    f0, t0 = rig.page.evaluate("window.__frames"), time.monotonic()
    used = cpu(rig.app, seconds)
    f1, t1 = rig.page.evaluate("window.__frames"), time.monotonic()
    rig.page.evaluate("window.__counting = false; 0")
    time.sleep(0.2)
    return (f1 - f0) / (t1 - t0), used


def repaints(rig, seconds):
    """Repaints a second and the area they covered, in windows a second, from
    the engine's timeline."""
    records = rig.page.timeline(seconds)
    window = rig.page.evaluate("innerWidth * innerHeight") or 1
    count, area = 0, 0.0
    todo = list(records)
    while todo:
        r = todo.pop()
        todo.extend(r.get("children", []))
        quad = r.get("data", {}).get("clip") if r.get("type") == "Paint" else None
        if quad:
            count += 1
            area += (max(quad[0::2]) - min(quad[0::2])) * (max(quad[1::2]) - min(quad[1::2]))
    return count / seconds, area / window / seconds


def plain_start_cpu(exe, seconds):
    """The start page's CPU with the application started with nothing added
    to its environment (no inspector: the page is not read), from the moment
    its window shows plus the same settling time as the other figures."""
    work = tempfile.mkdtemp(prefix="qvl-start-")
    xvfb, display = start_xvfb()
    env = product_env(display, os.path.join(work, "home"))
    app = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            if time.monotonic() > deadline or app.poll() is not None:
                raise RuntimeError("the application's window did not show")
            time.sleep(0.2)
        time.sleep(5)  # the page loads and its rings appear
        return cpu(app, seconds)
    finally:
        for p in (app, xvfb):
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def line(name, value, unit, base, base_name, at_load=None):
    ratio = value / base if base else float("nan")
    where = f"   (load {at_load})" if at_load else ""
    print(f"  {name:<48} {value:7.1f} {unit:<4} {base_name} {base:6.1f}   ratio {ratio:5.2f}{where}")


def measure(args, seconds):
    rig = ScreenRig(args.exe, args.sim, "127.0.105.11")
    try:
        rig.wait_page("!!document.querySelector('.background-pattern-canvas')", 30)
        time.sleep(3)  # the rings have appeared; the cells pulse
        rig.page.evaluate(COUNT_REQUESTS)
        a0, t0 = rig.page.evaluate("window.__asked"), time.monotonic()
        start_cpu = cpu(rig.app, seconds)
        asked = (rig.page.evaluate("window.__asked") - a0) / (time.monotonic() - t0)
        start_fps, start_cpu_counting = frames(rig, seconds)
        start_repaints = repaints(rig, min(seconds, 5))
        # The dashboard of a machine that does not answer: nothing listens on port 9.
        go(rig.page, "/dashboard", {"ip": "127.0.105.11:9"})
        time.sleep(8)
        dash_cpu = cpu(rig.app, seconds)
        dash_fps, dash_cpu_counting = frames(rig, seconds)
        route = rig.page.evaluate("location.pathname")
        # Back to the start page, its animation loop stopped: the same page standing still.
        go(rig.page, "/")
        time.sleep(4)
        rig.page.evaluate("window.requestAnimationFrame = () => 0; 0")
        time.sleep(1)
        still_cpu = cpu(rig.app, seconds)
    finally:
        rig.close()
    plain_cpu = plain_start_cpu(args.exe, seconds)
    return locals()


def report(r, seconds, title):
    print(f"\n{title}: application as shipped, {seconds:.0f} s per figure, CPU of all its processes in % of one core")
    line("start page: CPU", r["start_cpu"][0], "%", 15.0, "goal", r["start_cpu"][1])
    line("start page, nothing added to its environment: CPU", r["plain_cpu"][0], "%", 15.0, "goal", r["plain_cpu"][1])
    line("start page: frames the page asks for", r["asked"], "/s", 60.0, "most", r["start_cpu"][1])
    line("start page: animation frames the engine runs", r["start_fps"], "/s", 60.0, "goal", r["start_cpu_counting"][1])
    line("start page: CPU while the frames are counted", r["start_cpu_counting"][0], "%", 15.0, "goal")
    print(f"  (the engine repainted the start page {r['start_repaints'][0]:.1f} times a second,"
          f" {r['start_repaints'][1]:.2f} windows' area a second)")
    line("start page: CPU over the page standing still", r["start_cpu"][0], "%", r["still_cpu"][0], "still",
         r["still_cpu"][1])
    line(f"dashboard, no machine answering ({r['route']}): CPU", r["dash_cpu"][0], "%", 2.0, "goal", r["dash_cpu"][1])
    line("dashboard: CPU while the frames are counted", r["dash_cpu_counting"][0], "%", 2.0, "goal",
         r["dash_cpu_counting"][1])
    print(f"  (animation frames on the dashboard {r['dash_fps']:.1f}/s)")


def main():
    args, seconds = bench_args(10)
    rounds = int(os.environ.get("QVL_BENCH_ROUNDS", "1"))
    # The machine is shared: each round says its load, and the quietest one
    # (lowest one-minute load at its start-page figure) is printed last.
    results = []
    for k in range(rounds):
        results.append(measure(args, seconds))
        report(results[-1], seconds, f"round {k + 1} of {rounds}")
    if rounds > 1:
        quiet = min(results, key=lambda r: float(r["start_cpu"][1].split()[0]))
        report(quiet, seconds, "quietest round")


if __name__ == "__main__":
    main()
