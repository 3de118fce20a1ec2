#!/usr/bin/env python3
"""The live screen in the real dashboard, the application as the README
starts it (nothing added to its environment, nothing run in its page), in
its network namespace with the simulated machine in another: painted
pictures a second and arrival-to-paint latency for 1080 x 1920 streams at
30 and 60 fps, with B-frames, without, and with 4 slices per picture (one
message per slice).

Everything is seen from outside. The simulated machine draws each picture's
number into its test pattern (ten squares across the top) and prints when
the last fragment of each picture left (its steady clock, CLOCK_MONOTONIC);
qvl_x11paints reports every repaint of the dashboard's canvas (X's DAMAGE
extension) and reads the row of squares right after it. A painted picture is
a repaint showing a number the one before did not; arrival-to-paint is from
that picture's send to the first repaint showing it. ffprobe gives which
picture (in display order, as numbered) is which in sending order.

The floor is no longer measured in the product's page: that would mean
running a script of ours in it. It would be a second web view of the
benchmark's own in the same run, fed the same access units from memory at
the same rate and drawing every output onto a canvas of the same size,
watched the same way; that view is not written yet, so only the dashboard's
figures are printed, beside the stream's own rate.

  screen_dashboard_bench.py --exe <quelt-vantrel-laser> --sim <app_sim_machine>
                            --grab <qvl_x11grab> --paints <qvl_x11paints>
  env: QVL_BENCH_SECONDS (10), QVL_BENCH_RATES (30,60),
       QVL_BENCH_CASES (0:1,2:1,0:4: B-frames:slices a picture)
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from app_harness import MACHINE_ADDR, TITLE, AppRig  # noqa: E402
from app_session import load, pct, tree_cpu  # noqa: E402
from x11_watch import Watch  # noqa: E402

WIDTH, HEIGHT, BITS = 1080, 1920, 10
LOOP_SECONDS = 5


def device_row(t):
    devices = t.find(name="devices")
    rows = t.find_all(within=devices, role="push button") if devices else []
    rows = [n for n in rows if f"IP: {MACHINE_ADDR}" in t.text_of(n)]
    return rows[0] if rows else None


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


def run(args, fps, bframes, slices, seconds):
    rig = AppRig(args.exe, args.sim, args.grab,
                 ["--name", "Vantrel", "--serial", "QV0001", "--screen", "--width", str(WIDTH), "--height", str(HEIGHT),
                  "--fps", str(fps), "--seconds", str(LOOP_SECONDS), "--slices", str(slices), "--bframes", str(bframes),
                  "--number-bits", str(BITS), "--sent-lines"])
    rig.start()
    try:
        # The rig's reader of toasts walks the tree in the application; not now.
        rig._toasts_stop.set()
        rig._toast_thread.join(timeout=5)
        order = sending_order(os.path.join(rig.work, "app-e2e-screen.h264"))
        rig.click(lambda t: t.find(role="push button", name="Yerel Ağ"))
        rig.click(device_row, timeout=30)
        if not rig.wait(lambda: rig.path() == "/dashboard", 20):
            raise RuntimeError("the machine's row did not lead to the dashboard: " + str(rig.path()))
        time.sleep(4)
        _, paints = Watch(args.paints, rig.env, TITLE, 3).result()
        x, y, w, h = canvas_of(paints)
        # The squares are WIDTH / BITS of the picture a side; the header may
        # hide the canvas's top, so the row read is low in them.
        side = w / BITS
        row_y = y + int(0.8 * side)
        time.sleep(1)
        watch = Watch(args.paints, rig.env, TITLE, seconds, region=(x, y, w, h), grab=(x, row_y, w, 1))
        cpu0, t0 = tree_cpu(rig.app.pid), time.monotonic()
        _, paints = watch.result()
        cpu = 100 * (tree_cpu(rig.app.pid) - cpu0) / (time.monotonic() - t0)
        time.sleep(0.5)
        lines = rig.sim_lines.drain()
        losses = [l for l in lines if l.startswith("LOSS ")]
    finally:
        rig.close()

    sent = {}  # picture in sending order over the loops: when its last slice left
    for l in lines:
        if l.startswith("SENT "):
            _, pic, us = l.split()
            sent[int(pic)] = max(sent.get(int(pic), 0), int(us) / 1e6)
    per_loop = len(order)
    shown, latency, last, bad = 0, [], None, 0
    for p in paints:
        if p.pixels is None:
            continue
        n = number_in(p.pixels, w, side)
        if n == last:
            continue
        last = n
        if n >= per_loop:
            bad += 1
            continue
        shown += 1
        # The latest send of that picture before this repaint.
        sends = [sent[k] for k in range(order[n], max(sent, default=0) + 1, per_loop) if k in sent and sent[k] <= p.at]
        if sends:
            latency.append(1000 * (p.at - max(sends)))
    name = f"{fps} fps, {'B-frames' if bframes else 'no B-frames'}, {slices} slice{'s' if slices > 1 else ''}"
    print(f"\n1080 x 1920 at {name} ({seconds:.0f} s, load {load()})")
    print(f"  painted pictures/s   dashboard {shown / seconds:6.1f}   stream {fps:6.1f}   ratio {shown / seconds / fps:5.2f}"
          f"   (canvas repaints {len(paints) / seconds:.1f}/s, unreadable numbers {bad},"
          f" application CPU {cpu:.0f} % of a core)")
    for q in (50, 99):
        print(f"  p{q} send to paint      dashboard {pct(latency, q):7.1f} ms   (n={len(latency)})")
    if losses:
        print(f"  the application asked again: {losses[-1]}")


def main():
    ap = argparse.ArgumentParser()
    for name in ("--exe", "--sim", "--grab", "--paints"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    seconds = float(os.environ.get("QVL_BENCH_SECONDS", "10"))
    for fps in [int(x) for x in os.environ.get("QVL_BENCH_RATES", "30,60").split(",")]:
        cases = os.environ.get("QVL_BENCH_CASES", "0:1,2:1,0:4")
        for bframes, slices in [tuple(int(v) for v in c.split(":")) for c in cases.split(",")]:
            try:
                run(args, fps, bframes, slices, seconds)
            except Exception as e:  # one stream failing still prints the others
                print(f"\n{fps} fps, bframes {bframes}, slices {slices}: FAILED {e!r}")


if __name__ == "__main__":
    main()
