#!/usr/bin/env python3
"""The screen's window test, on the operator's path: the real application in
a network namespace, the simulated machine (app_sim_machine) in another, its
TOSK controller streaming ffmpeg's testsrc2 at 1080 x 1920. The start page,
'Yerel Ağ', the machine's row, then the dashboard, whose remote screen must
show the stream: testsrc2's six colour bars in a screenshot of the window,
the picture painted whole and anew; a click on the canvas must reach the
controller as touch down and up at the device pixel under the pointer.

With --slices N the controller cuts every picture into N slices, each sent
as a message of its own (x264 cuts by macroblock rows: with 4, four bands of
480 device rows); a picture joined wrongly or painted in part shows as a band
without its bars, or one that stops changing.

With --size-cut the controller cuts slices by size (x264's slice-max-size:
a still picture is one slice, a busy one about a dozen), shows a still colour
for a second before the pattern moves, and sends key frames only when asked
(--loss P drops that share of its fragments): every picture seen on the
canvas must match ffmpeg's own decode of the same picture, block by block,
and the screen must never stand still longer than half a second (a drop is
answered with a key frame within that).

  screen_e2e.py --exe <quelt-vantrel-laser> --sim <app_sim_machine> --grab <qvl_x11grab>
                [--slices N | --size-cut [--loss P]] [--artefacts DIR]

Exits 77 (skipped) when root, ip, Xvfb, xdotool or ffmpeg are missing.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window-rig"))
from app_e2e import machine_row, open_device_page  # noqa: E402
from app_harness import run_case  # noqa: E402
from picture_check import BITS, damaged_blocks, longest_still, number_shown, reference_pictures  # noqa: E402

NAME = "Vantrel-Ekran 3"
SERIAL = "QVE2E0000000S03"
DEVICE_W, DEVICE_H = 1080, 1920
# testsrc2's six vertical bars, left to right, 180 device pixels each.
BARS = [("red", (255, 0, 0)), ("green", (0, 255, 0)), ("yellow", (255, 255, 0)),
        ("blue", (0, 0, 255)), ("magenta", (255, 0, 255)), ("cyan", (0, 255, 255))]
# Four device rows in each quarter (a slice's band with --slices 4), chosen
# from testsrc2's 120 pictures at this size: clear of the checkerboard, the
# dotted curves and the clock (under the app bar); the rotating diagonal
# crosses at most one of the four in a bar at a time.
BAND_ROWS = [[80, 176, 280, 440], [560, 688, 816, 944], [968, 1040, 1104, 1160], [1712, 1776, 1832, 1904]]
TOLERANCE = 60
# The screen area and the canvas's outline (screen-canvas.tsx).
AREA = (13, 13, 26)
OUTLINE = (74, 74, 138)
QUALITY = ("İyi", "Orta", "Zayıf")  # the app bar's grade of a connected stream


def near(a, b, tol):
    return max(abs(u - v) for u, v in zip(a, b)) <= tol


def main_area(t):
    """The dashboard's main landmark (display coordinates)."""
    return t.find(role="landmark", where=lambda n: n.attrs.get("xml-roles") == "main" and n.shown())


def stream_state(t):
    """'connected' once the app bar grades a running stream and no state card
    or first-picture overlay is left; else what the page says."""
    texts = [n.text.strip() for n in t.nodes if n.text.strip()]
    waiting = [s for s in texts if "bağlanılıyor" in s or "bağlanılamadı" in s or "kesildi" in s]
    if waiting:
        return None, waiting
    graded = [s for s in texts if s in QUALITY]
    return ("connected" if graded else None), graded or texts[-6:]


class Canvas:
    """Where the canvas is in a screenshot (window pixels). The canvas has no
    node of its own in the tree: the main landmark bounds the screen area,
    and in it the canvas is what its 2 px outline encloses, scaled to the
    area's height and centred (its top edge lies under the floating app
    bar, so top and height come from the area)."""

    def __init__(self, shot, main, origin):
        ox, oy = origin
        mx, my, mw, mh = main.rect
        mx, my = mx - ox, my - oy
        self.error = None
        col = mx + 2
        rows = [y for y in range(my, min(shot.h, my + mh)) if near(shot.pixel(col, y), AREA, 6)]
        if not rows:
            self.error = f"no screen area in column {col}"
            return
        self.area_top, self.area_h = rows[0], rows[-1] - rows[0] + 1
        y = self.area_top + self.area_h // 2
        line = [x for x in range(mx, min(shot.w, mx + mw)) if near(shot.pixel(x, y), OUTLINE, 6)]
        if len(line) < 2:
            self.error = f"no outline in row {y}"
            return
        left = line[0]
        while left + 1 in line:
            left += 1
        right = line[-1]
        while right - 1 in line:
            right -= 1
        self.left, self.width = left + 1, right - left - 1
        self.outline = (self.left - line[0], line[-1] - right + 1)
        self.gaps = (line[0] - mx, mx + mw - 1 - line[-1])
        self.height = int(self.width * DEVICE_H / DEVICE_W)
        self.top = self.area_top + (self.area_h - self.height) / 2

    def at(self, x, y):
        """The window pixel showing device pixel (x, y)."""
        return (int(self.left + (x + 0.5) * self.width / DEVICE_W),
                int(self.top + (y + 0.5) * self.height / DEVICE_H))

    def device(self, wx, wy):
        return (round((wx - self.left) * DEVICE_W / self.width), round((wy - self.top) * DEVICE_H / self.height))

    def band(self, b, bands=4):
        """Window rows of the b-th of `bands` horizontal bands, a little inside."""
        y0 = self.at(0, b * DEVICE_H // bands)[1] + 3
        y1 = self.at(0, (b + 1) * DEVICE_H // bands - 1)[1] - 3
        return max(y0, self.area_top), y1

    def __repr__(self):
        if self.error:
            return self.error
        return f"canvas {self.width} x {self.height} at ({self.left}, {self.top:g}) in area from row {self.area_top}"


def bar_misses(shot, canvas):
    """(band, bar, seen) for each bar that does not show in at least three of
    a band's four rows."""
    misses = []
    for b, rows in enumerate(BAND_ROWS):
        for i, (name, want) in enumerate(BARS):
            seen = [shot.pixel(*canvas.at(i * 180 + 90, row)) for row in rows]
            if sum(near(p, want, TOLERANCE) for p in seen) < 3:
                misses.append((b, name, seen))
    return misses


def band_changes(a, b, canvas, band):
    """Canvas pixels of a band that differ clearly between two screenshots."""
    y0, y1 = canvas.band(band)
    n = 0
    for y in range(y0, y1, 2):
        for x in range(canvas.left, canvas.left + canvas.width, 2):
            if not near(a.pixel(x, y), b.pixel(x, y), 48):
                n += 1
    return n


def screen_case(rig, r, slices):
    open_device_page(rig, r)
    rig.click(machine_row)
    r.check("picking the machine opens the dashboard", rig.wait(lambda: rig.path() == "/dashboard", 20), rig.path())
    hello = rig.sim_lines.wait_for(lambda l: l.startswith("HELLO "), 20)
    r.check("the application greets the machine's screen controller", hello is not None, repr(hello))
    said = [None]

    def connected(t):
        state, said[0] = stream_state(t)
        return state
    r.check("the stream connects: the first picture's wait is over and the app bar grades the link",
            rig.wait_ui(connected, 40), repr(said[0]))

    main = rig.wait_ui(main_area, 10)
    origin = rig.window_origin()
    if not r.check("the dashboard has its main area", main is not None):
        return
    last = [None, None, None]

    def bars():
        shot = rig.grab()
        if not shot:
            return None
        canvas = Canvas(shot, main, origin)
        misses = bar_misses(shot, canvas) if not canvas.error else ["no canvas"]
        last[:] = [shot, canvas, misses]
        return shot if not misses else None
    rig.wait(bars, 30, every=0.5)
    shot, canvas, misses = last
    if shot:
        print(f"artefact {rig.save(shot, f'screen-s{slices}.png')}", flush=True)
    if not r.check("the canvas is on screen in the dashboard's screen area", canvas and not canvas.error,
                   repr(canvas)):
        return
    fitted = int(canvas.area_h * DEVICE_W / DEVICE_H)
    r.check("the canvas keeps the device's aspect, as high as the area, centred in it",
            abs(canvas.width - fitted) <= 1 and abs(canvas.gaps[0] - canvas.gaps[1]) <= 1
            and canvas.outline == (2, 2), f"{canvas!r}, {fitted} expected, side gaps {canvas.gaps}")
    r.check(f"a screenshot shows testsrc2's six bars in each quarter of the picture"
            f"{f' (the {slices} slices)' if slices == 4 else ''}", not misses, repr(misses[:3]))

    # Pictures keep being painted: every band changes between screenshots.
    shots = [shot]
    changed = [0] * 4
    deadline = time.monotonic() + 15
    while min(changed) < 3 and time.monotonic() < deadline:
        time.sleep(0.4)
        s = rig.grab()
        if not s:
            continue
        for b in range(4):
            if band_changes(shots[-1], s, canvas, b) >= 10:
                changed[b] += 1
        shots.append(s)
    r.check("each quarter of the picture keeps changing (pictures keep being painted)", min(changed) >= 3,
            f"changes per quarter {changed} over {len(shots)} screenshots")
    misses = bar_misses(shots[-1], canvas)
    r.check("and still shows the bars", not misses, repr(misses[:3]))

    # A click at a known point of the canvas. The canvas's edges are known to
    # a screen pixel, so the device pixel is to one screen pixel's worth.
    cx, cy = int(canvas.left + canvas.width * 0.3), int(canvas.top + canvas.height * 0.6)
    want = canvas.device(cx, cy)
    tol = (-(-DEVICE_W // canvas.width), -(-DEVICE_H // canvas.height))
    before = len(rig.sim_lines.drain())
    rig.click_at(origin[0] + cx, origin[1] + cy)
    up = rig.sim_lines.wait_for(lambda l: l.startswith("TOUCH up"), 10)
    touches = [l.split() for l in rig.sim_lines.drain()[before:] if l.startswith("TOUCH ")]
    # A touch sent again (no acknowledgement in time) comes with the same seq.
    got = list(dict.fromkeys((t[1], int(t[2]), int(t[3]), int(t[4])) for t in touches))

    def at_want(t):
        return abs(t[2] - want[0]) <= tol[0] and abs(t[3] - want[1]) <= tol[1]
    r.check(f"a click reaches the controller as touch down at device pixel {want} (to {tol})",
            up and got and got[0][0] == "down" and at_want(got[0]), repr(got))
    r.check("then touch up at the same pixel, and nothing between",
            up and [t[0] for t in got] == ["down", "up"] and got[1][2:] == got[0][2:], repr(got))

    loss = [l for l in rig.sim_lines.drain() if l.startswith("LOSS ")]
    print("screen stream: " + (loss[-1] if loss else "no loss reported by the application"), flush=True)
    violations = [l for l in rig.sim_lines.drain() if l.startswith("VIOLATION")]
    r.check("the simulated machine saw no protocol violation", not violations, repr(violations[:5]))


# The size-cut stream: slices of at most this many bytes.
SLICE_MAX_SIZE = 4000
STILL_LIMIT_S = 0.5


def size_cut_case(rig, r, loss):
    open_device_page(rig, r)
    rig.click(machine_row)
    r.check("picking the machine opens the dashboard", rig.wait(lambda: rig.path() == "/dashboard", 20), rig.path())
    said = [None]

    def connected(t):
        state, said[0] = stream_state(t)
        return state
    r.check("the stream connects", rig.wait_ui(connected, 40), repr(said[0]))
    main = rig.wait_ui(main_area, 10)
    origin = rig.window_origin()
    if not r.check("the dashboard has its main area", main is not None):
        return
    refs, bw, bh = reference_pictures(os.path.join(rig.work, "app-e2e-screen.h264"), DEVICE_W, DEVICE_H)
    canvas = None
    for _ in range(20):
        shot = rig.grab()
        canvas = Canvas(shot, main, origin) if shot else None
        if canvas and not canvas.error:
            break
        time.sleep(0.5)
    if not r.check("the canvas is on screen", canvas and not canvas.error, repr(canvas)):
        return
    # Several loops of the stream (still, then busy), sampled as fast as screenshots go.
    samples, damaged, worst, other = [], [], None, None
    end = time.monotonic() + 12
    while time.monotonic() < end:
        shot = rig.grab()
        if not shot:
            continue
        at = time.monotonic()
        n = number_shown(shot, canvas, DEVICE_W)
        if n >= len(refs):
            damaged.append((round(at - end + 12, 2), n, "no such picture"))
            continue
        bad = damaged_blocks(shot, canvas, refs[n], bw, bh)
        samples.append((at, n))
        if n >= 45 and other is None:
            # The comparison must tell pictures apart: a busy one beside another 15 on.
            other = damaged_blocks(shot, canvas, refs[(n + 15) % len(refs)], bw, bh)
        if bad:
            damaged.append((round(at - end + 12, 2), n, bad))
            if worst is None or bad > worst[1]:
                worst = (shot, bad)
    if worst:
        print(f"artefact {rig.save(worst[0], f'screen-size-cut-damaged-{int(loss * 100)}.png')}", flush=True)
    r.check("the block comparison tells a busy picture from one 15 pictures on", bool(other), repr(other))
    r.check(f"every picture seen ({len(samples)} screenshots) matches ffmpeg's decode of it, block by block",
            len(samples) >= 20 and not damaged, f"damaged: {damaged[:6]}")
    # The longest time one picture stayed: a drop waits for its key frame.
    longest = longest_still(samples)
    r.check(f"the screen never stands still longer than {STILL_LIMIT_S} s", longest <= STILL_LIMIT_S + 0.15,
            f"longest {longest:.2f} s")
    loss_line = [l for l in rig.sim_lines.drain() if l.startswith("LOSS ")]
    print("screen stream: " + (loss_line[-1] if loss_line else "no loss reported by the application"), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--grab", required=True)
    ap.add_argument("--slices", type=int, default=1)
    ap.add_argument("--size-cut", action="store_true")
    ap.add_argument("--loss", type=float, default=0.0)
    ap.add_argument("--artefacts")
    args = ap.parse_args()
    args.exe, args.sim, args.grab = (os.path.abspath(p) for p in (args.exe, args.sim, args.grab))
    sim_args = ["--name", NAME, "--serial", SERIAL, "--screen", "--width", str(DEVICE_W), "--height", str(DEVICE_H),
                "--fps", "30", "--seconds", "4"]
    if args.size_cut:
        sim_args += ["--slice-max-size", str(SLICE_MAX_SIZE), "--still-seconds", "1", "--keyframes-on-request",
                     "--number-bits", str(BITS)]
        if args.loss:
            sim_args += ["--loss", str(args.loss), "--seed", "7"]
        return run_case(args, sim_args, ("ffmpeg",), lambda rig, r: size_cut_case(rig, r, args.loss))
    sim_args += ["--slices", str(args.slices)]
    return run_case(args, sim_args, ("ffmpeg",), lambda rig, r: screen_case(rig, r, args.slices))


if __name__ == "__main__":
    sys.exit(main())
