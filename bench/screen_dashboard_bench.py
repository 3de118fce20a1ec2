#!/usr/bin/env python3
"""The live screen in the real dashboard, the application as the README
starts it (nothing added to its environment, nothing run in its page), in
its network namespace with the simulated machine in another: painted
pictures a second and arrival-to-paint latency for 1080 x 1920 streams at
30 and 60 fps, with B-frames, without, and with 4 slices per picture (one
message per slice), each beside the floor measured in the same run.

Everything is seen from outside. The simulated machine draws each picture's
number into its test pattern (ten squares across the top) and prints when
the last fragment of each picture left (its steady clock, CLOCK_MONOTONIC);
qvl_x11paints reports every repaint of the dashboard's canvas (X's DAMAGE
extension) and reads the row of squares right after it. A painted picture is
a repaint showing a number the one before did not; arrival-to-paint is from
that picture's send to the first repaint showing it. A number below the one
before is a step back: a damaged picture (decoded after a picture it refers
to was dropped) or an old one shown late, and its latency is not its own, so
the count stands beside the latencies. ffprobe gives which picture (in
display order, as numbered) is which in sending order.

The floor is a second web view of ours in the same run, not the product's
page: measuring it there would mean running a script of ours in the
product. It is the shell's demo application (the same wxWebView/WebKitGTK
shell) in its floor mode: its page loads the very file the simulated machine
sent, feeds its access units (grouped as the machine sends them) to the web
view's own WebCodecs decoder from memory at the stream's rate, and draws every
output onto a 1080 x 1920 canvas shown where and as wide as the dashboard's
canvas was. It runs after the application has closed, on an Xvfb display of
the same size, and is watched the same way: qvl_x11paints reads the numbers
from its window's repaints, and the page prints (through the bridge, in the
same clock) when each picture was due at the stream's rate and when it gave
it to the decoder. The floor's send is when the picture was due: a busy page
runs its timer late, as the dashboard's page takes an event late, and the
dashboard's clock starts at the simulated machine's send, not when its page
got to the event; how late the floor fed is printed beside it. The
dashboard's figure less the floor's is then the application's own share (the
network, the bridge, the page's joining and queueing of pictures); how that
share splits up inside the page is not measured, as only a script in the page
could see it.

Every stream runs in three passes: on a quiet machine, with 5 % of the
fragments the simulated machine sends lost (its resends too), and with
every core busy (one plain busy loop per core, started before the
application and ended after the floor). Beside the pictures, each pass
counts the fragments the simulated machine sent again because the
application asked for them (its Nacks), during the measured seconds and
over the whole session: without loss there should be none, and with loss
about one for each fragment lost (the simulated machine counts those it
dropped; more means fragments asked for that had arrived). A last case is
the page that cannot keep up: 60 fps with 4 slices while every core is busy,
the busy loops then ended while the watch goes on; its figures are for the
whole run, and from 2 s after the load ended beside the quiet pass's.

  screen_dashboard_bench.py --exe <quelt-vantrel-laser> --sim <app_sim_machine>
                            --grab <qvl_x11grab> --paints <qvl_x11paints>
                            --demo <shell_demo>
The size-cut stream ("s4000" in place of a slice count, at 30 fps) is the
one of a controller that cuts slices by size (x264's slice-max-size: a still
picture one slice, a busy one about a dozen), still for a second before the
pattern moves, with key frames only when asked. Beside its figures a sample
of the painted pictures (screenshots while watched) is compared with
ffmpeg's own decode of the same pictures in coarse blocks: damaged ones are
counted, and the longest time one picture stayed on the canvas is printed
(a drop keeps the last good picture until the key frame it asks for).

  env: QVL_BENCH_SECONDS (10), QVL_BENCH_RATES (30,60),
       QVL_BENCH_CASES (0:1,2:1,0:4,0:s4000: B-frames:slices a picture, or sN: slices of at most N bytes),
       QVL_BENCH_PASSES (quiet,loss,busy,behind)
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The window rig, shared with the window tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window-rig"))
from a11y import start_session_bus  # noqa: E402
from app_harness import TITLE, AppRig, dies_with_us, machine_row, stop_process  # noqa: E402
from app_session import load, pct, product_env  # noqa: E402
from picture_check import damaged_blocks, longest_still, number_shown, reference_pictures  # noqa: E402
from proc_lines import Lines  # noqa: E402
from x11_watch import Watch, watch_with_cpu  # noqa: E402
from xvfb_display import start_xvfb  # noqa: E402

WIDTH, HEIGHT, BITS = 1080, 1920, 10
LOOP_SECONDS = 5
LOSS = 0.05
# The page that cannot keep up: how long the watch goes on after the load
# has ended, and from when after its end the stream must be back to quiet.
AFTER_LOAD_SECONDS, RECOVERY_SECONDS = 6, 2


class BusyCores:
    """One plain busy loop per core, from start() to stop()."""

    def __init__(self):
        self.procs = []

    def start(self):
        for _ in range(os.cpu_count() or 1):
            self.procs.append(subprocess.Popen(dies_with_us([sys.executable, "-c", "while True: pass"])))
        return self

    def stop(self):
        for p in self.procs:
            stop_process(p)
        self.procs = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def loss_counts(lines):
    """(Nacks, key-frame requests, fragments resent, fragments lost) the
    simulated machine last reported; none before its first report."""
    for l in reversed(lines):
        if l.startswith("LOSS "):
            f = l.split()
            return int(f[2]), int(f[4]), int(f[6]), int(f[8])
    return 0, 0, 0, 0


def sending_order(h264):
    """[sending index] by display number: ffprobe lists the pictures in
    display order with the file offset of each one's packet."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "frame=pkt_pos", "-of", "csv=p=0", h264],
                         capture_output=True, text=True, check=True).stdout
    shown = [int(v) for v in re.findall(r"^\s*(\d+)", out, re.M)]
    by_pos = {p: i for i, p in enumerate(sorted(shown))}
    return [by_pos[p] for p in shown]


def canvas_of(paints):
    """The rectangle repainted most often: the screen's canvas while it plays."""
    rects = collections.Counter(p.rect for p in paints if p.rect[2] * p.rect[3] > 10000)
    if not rects:
        raise RuntimeError("the dashboard's canvas was not repainted")
    return rects.most_common(1)[0][0]


def number_in(pixels, width, side):
    """The picture number the row of squares in `pixels` (RGB, one row of
    `width`) says."""
    n = 0
    for k in range(BITS):
        x = min(width - 1, int((k + 0.5) * side))
        r, g, b = pixels[3 * x:3 * x + 3]
        if r + g + b > 3 * 128:
            n |= 1 << k
    return n


def sent_times(lines):
    """{picture in sending order over the loops: when its last slice left (s)}."""
    sent = {}
    for l in lines:
        if l.startswith("SENT "):
            _, pic, us = l.split()
            sent[int(pic)] = max(sent.get(int(pic), 0), int(us) / 1e6)
    return sent


def fed_late(lines):
    """[ms the floor's page gave a picture to the decoder after it was due]."""
    due, fed = {}, {}
    for l in lines:
        for tag, into in (("SENT ", due), ("FED ", fed)):
            if l.startswith(tag):
                _, pic, us = l.split()
                into[int(pic)] = int(us) / 1e3
    return [fed[k] - due[k] for k in fed if k in due]


def watched(paints, sent, order, w, side, seconds):
    """Painted pictures a second, [send to first repaint showing it (ms)],
    the repaints whose number no picture has, and the steps back (a number
    below the one shown before, not across the loop's end)."""
    per_loop = len(order)
    shown, latency, last, bad, back = 0, [], None, 0, 0
    for p in paints:
        if p.pixels is None:
            continue
        n = number_in(p.pixels, w, side)
        if n == last:
            continue
        if last is not None and last < per_loop and n < per_loop and 0 < (last - n) % per_loop < per_loop // 2:
            back += 1
        last = n
        if n >= per_loop:
            bad += 1
            continue
        shown += 1
        # The latest send of that picture before this repaint.
        sends = [sent[k] for k in range(order[n], max(sent, default=0) + 1, per_loop) if k in sent and sent[k] <= p.at]
        if sends:
            latency.append(1000 * (p.at - max(sends)))
    return {"per_s": shown / seconds, "latency": latency, "bad": bad, "back": back, "repaints": len(paints) / seconds}


def watch_canvas(args, env, pid, rect, seconds):
    """The canvas's repaints, with its row of squares, and the CPU of the
    process tree `pid` over the same seconds."""
    x, y, w, h = rect
    # The squares are WIDTH / BITS of the picture a side; the header may
    # hide the canvas's top, so the row read is low in them.
    side = w / BITS
    cpu, _, size, paints = watch_with_cpu(args.paints, env, TITLE, pid, seconds, region=rect,
                                          grab=(x, y + int(0.8 * side), w, 1))
    return size, paints, side, cpu


class CanvasMap:
    """Device pixels to window pixels for the canvas that repaints `rect`
    (its top may lie under the app bar: it is placed from its bottom)."""

    def __init__(self, rect):
        self.left, y, self.width, h = rect
        self.height = self.width * HEIGHT / WIDTH
        self.top = y + h - self.height

    def at(self, x, y):
        return (int(self.left + (x + 0.5) * self.width / WIDTH), int(self.top + (y + 0.5) * self.height / HEIGHT))


class Screenshots(threading.Thread):
    """Screenshots of the window, one after the other, until stopped."""

    def __init__(self, rig):
        super().__init__(daemon=True)
        self.rig, self.shots, self.stopped = rig, [], threading.Event()

    def run(self):
        while not self.stopped.is_set():
            shot = self.rig.grab()
            if shot:
                self.shots.append(shot)
            time.sleep(0.2)


def damaged_sample(shots, h264, rect):
    """(damaged, compared): painted pictures off ffmpeg's decode of the same picture."""
    refs, bw, bh = reference_pictures(h264, WIDTH, HEIGHT)
    canvas = CanvasMap(rect)
    damaged = compared = 0
    for shot in shots:
        n = number_shown(shot, canvas, WIDTH)
        if n >= len(refs):
            continue
        compared += 1
        damaged += damaged_blocks(shot, canvas, refs[n], bw, bh) > 0
    return damaged, compared


def slicing_args(slices):
    """The simulated machine's arguments for a slice count, or "sN": slices of at most N bytes."""
    if isinstance(slices, str):
        return ["--slice-max-size", slices[1:], "--still-seconds", "1", "--keyframes-on-request"]
    return ["--slices", str(slices)]


def dashboard(args, fps, bframes, slices, seconds, keep, loss=0.0, busy_until=None):
    """The application's figures; the stream it was sent is copied to `keep`.
    With `busy_until`, every core is kept busy from the watch's start for
    that many seconds and the watch goes on AFTER_LOAD_SECONDS more."""
    sim_args = ["--name", "Vantrel", "--serial", "QV0001", "--screen", "--width", str(WIDTH), "--height", str(HEIGHT),
                "--fps", str(fps), "--seconds", str(LOOP_SECONDS), *slicing_args(slices), "--bframes", str(bframes),
                "--number-bits", str(BITS), "--sent-lines"]
    if loss:
        sim_args += ["--loss", str(loss), "--seed", "5"]
    rig = AppRig(args.exe, args.sim, args.grab, sim_args)
    rig.start()
    busy = BusyCores()
    load_end = None
    try:
        rig.stop_toast_watch()
        shutil.copy(os.path.join(rig.work, "app-e2e-screen.h264"), keep)
        rig.click(lambda t: t.find(role="push button", name="Yerel Ağ"))
        rig.click(machine_row, timeout=30)
        if not rig.wait(lambda: rig.path() == "/dashboard", 20):
            raise RuntimeError("the machine's row did not lead to the dashboard: " + str(rig.path()))
        time.sleep(4)
        # With every core busy the page may paint nothing for seconds.
        for attempt in range(3):
            _, paints = Watch(args.paints, rig.env, TITLE, 3).result()
            try:
                rect = canvas_of(paints)
                break
            except RuntimeError:
                if attempt == 2:
                    raise
        time.sleep(1)
        before = loss_counts(rig.sim_lines.drain())
        watch_seconds = seconds
        ender = None
        if busy_until is not None:
            busy.start()
            ends = {}

            def end_load():
                busy.stop()
                ends["at"] = time.monotonic()

            ender = threading.Timer(busy_until, end_load)
            ender.start()
            watch_seconds = busy_until + AFTER_LOAD_SECONDS
        shots = Screenshots(rig) if isinstance(slices, str) else None
        if shots:
            shots.start()
        size, paints, side, cpu = watch_canvas(args, rig.env, rig.app.pid, rect, watch_seconds)
        if shots:
            shots.stopped.set()
            shots.join()
        if ender:
            ender.join()
            load_end = ends["at"]
        after = loss_counts(rig.sim_lines.drain())
        time.sleep(0.5)
        lines = rig.sim_lines.drain()
    finally:
        busy.stop()
        rig.close()
    return {"rect": rect, "window": size, "paints": paints, "side": side, "cpu": cpu, "sent": sent_times(lines),
            "resent": tuple(a - b for a, b in zip(after, before)), "session": loss_counts(lines), "load": load(),
            "load_end": load_end, "seconds": watch_seconds, "shots": shots.shots if shots else None}


def floor(args, h264, fps, rect, seconds):
    """The floor's figures: the demo application's floor page on a display
    of its own, its canvas shown at `rect`'s place and width."""
    work = tempfile.mkdtemp(prefix="qvl-floor-")
    procs = []
    try:
        xvfb, display = start_xvfb(dies_with_us)
        procs.append(xvfb)
        env = product_env(display, os.path.join(work, "home"))
        bus, address = start_session_bus(os.path.join(work, "bus"), env)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        x, y, w, _ = rect
        demo = subprocess.Popen(dies_with_us([args.demo]), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                env=dict(env, QVL_DEMO_MODE="floor", QVL_FLOOR_STREAM=h264, QVL_FLOOR_FPS=str(fps),
                                         QVL_FLOOR_SHOWN=f"{x},{y},{w}"))
        procs.append(demo)
        out = Lines(demo.stdout)
        ready = out.wait_for(lambda l: l.startswith(("E2E floor-ready", "E2E floor ", "E2E page ")), 60)
        if not ready or not ready.startswith("E2E floor-ready ok"):
            raise RuntimeError(f"the floor page did not start: {ready}")
        time.sleep(4)
        size, paints, side, cpu = watch_canvas(args, env, demo.pid, rect, seconds)
        time.sleep(1.5)  # the last batch of feed times
        lines = out.drain()
        failed = [l for l in lines if l.startswith("E2E ") and " fail " in l]
        if failed:
            raise RuntimeError("the floor page: " + failed[0])
    finally:
        for p in reversed(procs):
            stop_process(p)
        shutil.rmtree(work, ignore_errors=True)
    return {"window": size, "paints": paints, "side": side, "cpu": cpu, "sent": sent_times(lines), "load": load(),
            "page": ready.split(" ", 3)[3], "late": fed_late(lines)}


def stream_name(fps, bframes, slices):
    if isinstance(slices, str):
        return f"{fps} fps, slices of {slices[1:]} B, key frames on request"
    return f"{fps} fps, {'B-frames' if bframes else 'no B-frames'}, {slices} slice{'s' if slices > 1 else ''}"


def goals(fps, busy):
    """(p50 over the floor, p99 over the floor) the stream may cost, in ms;
    None where there is no goal."""
    if fps <= 30:
        return 5, (40 if busy else 15)
    return None, (None if busy else 25)


def figure(name, a, b, unit, goal=None):
    diff = f"   difference {a - b:+6.1f} {unit}" if unit == "ms" else ""
    ratio = a / b if b else float("nan")
    print(f"  {name:<20} dashboard {a:7.1f} {unit:<4} floor {b:7.1f} {unit:<4}{diff}   ratio {ratio:5.2f}"
          + (f"   (goal: {goal})" if goal else ""))


def run(args, fps, bframes, slices, seconds, label, loss=0.0, busy=False, behind=False, quiet=None):
    """One stream in one pass, printed; its figures for the summary."""
    keep = tempfile.mkdtemp(prefix="qvl-floor-stream-")
    cores = BusyCores()
    try:
        h264 = os.path.join(keep, "stream.h264")
        if busy and not behind:
            cores.start()
        app = dashboard(args, fps, bframes, slices, seconds, h264, loss=loss, busy_until=seconds if behind else None)
        order = sending_order(h264)
        sample = damaged_sample(app["shots"], h264, app["rect"]) if app["shots"] is not None else None
        if behind:
            cores.start()
        base = floor(args, h264, fps, app["rect"], seconds)
    finally:
        cores.stop()
        shutil.rmtree(keep, ignore_errors=True)
    w = app["rect"][2]
    d = watched(app["paints"], app["sent"], order, w, app["side"], app["seconds"])
    f = watched(base["paints"], base["sent"], order, w, base["side"], seconds)

    print(f"\n1080 x 1920 at {stream_name(fps, bframes, slices)}, {label} ({app['seconds']:.0f} s; canvas {w} x"
          f" {app['rect'][3]} at {app['rect'][0]},{app['rect'][1]} of a {app['window'][0]} x {app['window'][1]} window)")
    g50, g99 = goals(fps, busy)
    if behind:
        print(f"  every core busy for the first {seconds:.0f} s, then {AFTER_LOAD_SECONDS} s without; the floor with every"
              " core busy")
        g50, g99 = "below 100 ms", "below 250 ms"
    figure("painted pictures/s", d["per_s"], f["per_s"], "/s", None if behind else f"ratio 0.95; stream {fps}")
    out = {"stream": stream_name(fps, bframes, slices), "pass": label, "painted_per_s": d["per_s"],
           "painted": d["per_s"] / f["per_s"] if f["per_s"] else float("nan"), "resent": app["resent"],
           "session": app["session"]}
    for q, g in ((50, g50), (99, g99)):
        a, b = pct(d["latency"], q), pct(f["latency"], q)
        goal = g if isinstance(g, str) else (f"within the floor's + {g} ms" if g is not None else None)
        figure(f"p{q} send to paint", a, b, "ms", goal)
        out[f"p{q}"] = (a, b)
    for name, r, fig in (("dashboard", app, d), ("floor", base, f)):
        print(f"  {name:<9}: canvas repaints {fig['repaints']:.1f}/s, unreadable numbers {fig['bad']},"
              f" steps back {fig['back']}, latencies n={len(fig['latency'])}, CPU {r['cpu']:.0f} % of a core"
              f" (load {r['load']})")
    if sample is not None:
        def still(paints, side):
            nums = [(p.at, number_in(p.pixels, w, side)) for p in paints if p.pixels is not None]
            return 1000 * longest_still(nums)
        print(f"  damaged pictures painted (screenshots compared with ffmpeg's decode): {sample[0]} of {sample[1]}"
              f"   (goal: 0); longest one picture stayed: dashboard {still(app['paints'], app['side']):.0f} ms,"
              f" floor {still(base['paints'], base['side']):.0f} ms   (goal: 500 ms)")
        out["damaged"] = sample
    print(f"  floor page: {base['page']}; fed after it was due p50 {pct(base['late'], 50):.1f} ms,"
          f" p99 {pct(base['late'], 99):.1f} ms")
    n, k, r, lost = app["resent"]
    sn, sk, sr, slost = app["session"]
    print(f"  fragments resent while watched: {r} (Nacks {n}, key-frame requests {k}); whole session: {sr}"
          f" (Nacks {sn}, key-frame requests {sk})   (goal: {'about one for each lost' if loss else '0'};"
          f" loss configured {100 * loss:.0f} %)")
    if loss:
        def each(a, b):
            return f"{a / b:.2f}" if b else "-"
        print(f"  fragments lost on the way while watched: {lost}, resent for each {each(r, lost)};"
              f" whole session: {slost}, resent for each {each(sr, slost)}")
    if behind:
        out["recovered"] = recovery(app, order, w, quiet)
    return out


def recovery(app, order, w, quiet):
    """The figures from RECOVERY_SECONDS after the load ended, beside the
    quiet pass's; True when they are back to them."""
    since = app["load_end"] + RECOVERY_SECONDS
    later = [p for p in app["paints"] if p.at >= since]
    span = app["paints"][-1].at - since if later else 0
    r = watched(later, app["sent"], order, w, app["side"], span) if span > 0 else None
    if not r or not r["latency"]:
        print(f"  from {RECOVERY_SECONDS} s after the load ended: nothing painted")
        return False
    if not quiet:
        print(f"  from {RECOVERY_SECONDS} s after the load ended ({span:.1f} s): painted {r['per_s']:.1f}/s, p50"
              f" {pct(r['latency'], 50):.1f} ms, p99 {pct(r['latency'], 99):.1f} ms (no quiet pass to compare with)")
        return None
    # Back to quiet: within 10 ms of the quiet pass's latencies, and painting
    # at least 0.95 of what it painted.
    ok = r["per_s"] >= 0.95 * quiet["per_s"]
    print(f"  from {RECOVERY_SECONDS} s after the load ended ({span:.1f} s), beside the quiet pass:")
    print(f"    painted pictures/s   {r['per_s']:7.1f}    quiet {quiet['per_s']:7.1f}    ratio"
          f" {r['per_s'] / quiet['per_s'] if quiet['per_s'] else float('nan'):5.2f}")
    for q in (50, 99):
        a, b = pct(r["latency"], q), quiet[f"p{q}"]
        ok = ok and a <= b + 10
        print(f"    p{q} send to paint      {a:7.1f} ms quiet {b:7.1f} ms difference {a - b:+6.1f} ms   ratio"
              f" {a / b if b else float('nan'):5.2f}")
    print(f"  recovered to the quiet figures within {RECOVERY_SECONDS} s of the load ending: {'yes' if ok else 'no'}"
          " (quiet: p50 and p99 within 10 ms, painted at least 0.95)")
    return ok


def main():
    ap = argparse.ArgumentParser()
    for name in ("--exe", "--sim", "--grab", "--paints", "--demo"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    seconds = float(os.environ.get("QVL_BENCH_SECONDS", "10"))
    rates = [int(x) for x in os.environ.get("QVL_BENCH_RATES", "30,60").split(",")]
    cases = [tuple(v if v.startswith("s") else int(v) for v in c.split(":"))
             for c in os.environ.get("QVL_BENCH_CASES", "0:1,2:1,0:4,0:s4000").split(",")]
    passes = os.environ.get("QVL_BENCH_PASSES", "quiet,loss,busy,behind").split(",")
    print(f"{os.cpu_count()} cores; load at the start {load()}", flush=True)
    results, quiet = [], {}
    kinds = {"quiet": ("quiet", {}), "loss": (f"{100 * LOSS:.0f} % loss", {"loss": LOSS}),
             "busy": ("every core busy", {"busy": True})}
    for kind in [p for p in passes if p in kinds]:
        label, kw = kinds[kind]
        for fps in rates:
            for bframes, slices in cases:
                if isinstance(slices, str) and fps != 30:
                    continue  # the size-cut stream's goals are at 30 fps
                try:
                    out = run(args, fps, bframes, slices, seconds, label, **kw)
                    results.append(out)
                    if kind == "quiet":
                        quiet[(fps, bframes, slices)] = out
                except Exception as e:  # one stream failing still prints the others
                    print(f"\n{fps} fps, bframes {bframes}, slices {slices}, {label}: FAILED {e!r}", flush=True)
                sys.stdout.flush()
    if "behind" in passes:
        q = quiet.get((60, 0, 4))
        ref = None
        if q:
            ref = {"per_s": q["painted_per_s"], "p50": q["p50"][0], "p99": q["p99"][0]}
        try:
            results.append(run(args, 60, 0, 4, seconds, "the page cannot keep up", busy=True, behind=True, quiet=ref))
        except Exception as e:
            print(f"\nthe page that cannot keep up: FAILED {e!r}", flush=True)
    print("\nsummary: stream, pass, painted/floor, p50 and p99 over the floor (ms), fragments resent (watched / session)")
    for r in results:
        print(f"  {r['stream']:<28} {r['pass']:<24} {r['painted']:5.2f}  {r['p50'][0] - r['p50'][1]:+7.1f}"
              f"  {r['p99'][0] - r['p99'][1]:+7.1f}  {r['resent'][2]:5d} / {r['session'][2]:5d}"
              + (f"  recovered: {r['recovered']}" if "recovered" in r else "")
              + (f"  damaged: {r['damaged'][0]} of {r['damaged'][1]}" if "damaged" in r else ""))
    print(f"load at the end {load()}")


if __name__ == "__main__":
    main()
