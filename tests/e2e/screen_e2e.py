#!/usr/bin/env python3
"""The screen's window test: the real application under its own Xvfb shows the
simulated controller's ffmpeg test pattern (colour bars checked in a
screenshot of the window) and a click on the canvas reaches the controller as
a touch at the matching device pixel. With --slices N the controller cuts
every picture into N slices, each sent as a message of its own: the page must
join them and paint whole pictures.

  screen_e2e.py --exe <quelt-vantrel-laser> --sim <screen_sim_controller> --grab <screen_x11grab> [--slices N]
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_harness import TITLE, ScreenRig  # noqa: E402

DEVICE_W, DEVICE_H = 1080, 1920
# testsrc2's six vertical bars, left to right, 180 device pixels each.
BARS = [("red", (255, 0, 0)), ("green", (0, 255, 0)), ("yellow", (255, 255, 0)),
        ("blue", (0, 0, 255)), ("magenta", (255, 0, 255)), ("cyan", (0, 255, 255))]
# Rows near the bottom, clear of the moving checkerboard; the moving diagonal
# can cross one of them, so a bar must match in most rows.
ROWS = [1760, 1830, 1890]
TOLERANCE = 60

# Each frame event as the page gets it: pts and, for a slice, its
# first_mb_in_slice (-1 for anything else), so the test knows which pictures
# arrived whole. The link may skip what it could not repair on a loaded machine.
WATCH_SLICES = r"""(() => { const w = (window.__SLICES__ = []);
  const ue = (b, off) => { let bit = off * 8; const get = () => (b[bit >> 3] >> (7 - (bit++ & 7))) & 1;
    let z = 0; while (z < 32 && !get()) z++; let v = 1; for (let i = 0; i < z; i++) v = (v << 1) | get(); return v - 1; };
  const seen = (p) => { const b = Uint8Array.from(atob(p.data), (c) => c.charCodeAt(0)); const h = b[2] === 1 ? 3 : 4;
    const t = b[h] & 31; w.push([p.pts, !p.is_config && (t === 1 || t === 5) ? ue(b, h + 1) : -1]); };
  const parse = JSON.parse;
  JSON.parse = function (...a) { const v = parse.apply(this, a);
    if (v && typeof v === 'object' && typeof v.pts === 'number' && typeof v.data === 'string') seen(v); return v; };
  const bridge = window.__QVL__; const dispatch = bridge.dispatch;
  bridge.dispatch = (m) => { if (m && m.kind === 'event' && m.event === 'video-frame' && m.payload) seen(m.payload);
    return dispatch(m); };
  return 0; })()"""

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name} {detail}".rstrip(), flush=True)


def read_ppm(data):
    parts = data.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def pixel(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--grab", required=True)
    ap.add_argument("--address", default="127.0.0.57")
    ap.add_argument("--slices", type=int, default=1)
    args = ap.parse_args()

    rig = ScreenRig(args.exe, args.sim, args.address, DEVICE_W, DEVICE_H, fps=30, seconds=4, slices=args.slices)
    try:
        kind = rig.page.evaluate("typeof VideoDecoder")
        check("the web view offers WebCodecs' VideoDecoder", kind == "function", kind)
        if args.slices > 1:
            rig.page.evaluate(WATCH_SLICES)
        rig.open_screen(probe=True)
        state = rig.wait_page("(() => { const s = document.querySelector('[data-testid=screen-state]')?.textContent;"
                              " return s === 'connected' || s === 'error' ? s : null; })()", 30)
        check("the stream connects", state == "connected",
              f"{state} {rig.page.evaluate('document.querySelector(`[data-testid=screen-error]`)?.textContent')}")
        painted = rig.wait_page("(window.__QVL_SCREEN_PROBE__ || []).filter(r => r.kind === 'painted').length >= 30", 30)
        log = rig.page.evaluate("(() => { const c = {}; for (const r of window.__QVL_SCREEN_PROBE__ || [])"
                                " c[r.kind] = (c[r.kind] || 0) + 1; return c; })()")
        check("decoded frames are painted", bool(painted), repr(log))
        if args.slices > 1:
            parts = rig.page.evaluate("(() => { const c = {}; for (const r of window.__QVL_SCREEN_PROBE__ || [])"
                                      " if (r.kind === 'joined') c[r.detail.length] = (c[r.detail.length] || 0) + 1;"
                                      " return c; })()")
            check(f"every chunk given to the decoder is a picture of {args.slices} slices",
                  list(parts.keys()) == [str(args.slices)] and log.get("decoding", 0) <= sum(parts.values()) + 1,
                  f"{parts} of {log.get('decoding', 0)} chunks")
            # Pictures whose slices all came, one after another: each must go
            # to the decoder whole (or be dropped whole by the queue rule).
            arrived = rig.page.evaluate("window.__SLICES__")
            whole, run = [], []
            for pts, mb in arrived:
                if mb == 0:
                    run = [pts]
                elif mb > 0 and run and pts == run[-1] + 1:
                    run.append(pts)
                else:
                    run = []
                if len(run) == args.slices:
                    whole.append(run)
                    run = []
            probe = rig.page.evaluate("(window.__QVL_SCREEN_PROBE__ || []).filter(r => r.kind === 'joined'"
                                      " || r.kind === 'dropped' || r.kind === 'arrived').map(r => [r.kind, r.pts, r.detail])")
            joined = {tuple(d) for k, _, d in probe if k == "joined"}
            dropped = {p for k, p, d in probe if k == "dropped" and d in ("no-decoder", "queue")}
            # Only pictures the hook has had, with the event after them (a
            # picture may wait for the next to begin).
            hooked = max([p for k, p, _ in probe if k == "arrived"], default=0)
            lost = [w for w in whole if w[-1] < hooked and tuple(w) not in joined and w[-1] not in dropped]
            check("every picture that arrived whole went to the decoder as one chunk",
                  whole and not lost, f"{len(whole)} whole pictures of {len(arrived)} events, not decoded: {lost[:5]}")
        rect = rig.canvas_rect()
        size = rig.page.evaluate("(() => { const c = document.querySelector('[data-testid=screen-canvas]');"
                                 " return [c.width, c.height]; })()")
        check("the canvas has the device's pixel size", size == [DEVICE_W, DEVICE_H], repr(size))

        shot = subprocess.run([args.grab, TITLE], env=rig.env, capture_output=True, timeout=30)
        check("a screenshot of the window", shot.returncode == 0 and shot.stdout.startswith(b"P6"),
              f"exit {shot.returncode}")
        if shot.returncode == 0:
            img = read_ppm(shot.stdout)
            with open(os.path.join(os.environ.get("QVL_SCREEN_RESULTS", rig.work), "screen-e2e.ppm"), "wb") as f:
                f.write(shot.stdout)
            for i, (name, want) in enumerate(BARS):
                seen = []
                for row in ROWS:
                    x = int(rect["left"] + (i * 180 + 90) * rect["width"] / DEVICE_W)
                    y = int(rect["top"] + row * rect["height"] / DEVICE_H)
                    seen.append(pixel(img, x, y))
                good = sum(all(abs(a - b) <= TOLERANCE for a, b in zip(p, want)) for p in seen)
                check(f"the {name} bar of the test pattern is on screen", good >= 2, repr(seen))

        # A click at a known point of the canvas.
        cx = int(rect["left"] + rect["width"] * 0.3)
        cy = int(rect["top"] + rect["height"] * 0.6)
        want = (round((cx - rect["left"]) * DEVICE_W / rect["width"]), round((cy - rect["top"]) * DEVICE_H / rect["height"]))
        win = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], env=rig.env, capture_output=True,
                             text=True, timeout=20).stdout.split()
        subprocess.run(["xdotool", "mousemove", "--window", win[0], str(cx), str(cy), "click", "1"], env=rig.env,
                       timeout=20)
        down = rig.sim_lines.wait_for(lambda l: l.startswith("TOUCH down"), 20)
        up = rig.sim_lines.wait_for(lambda l: l.startswith("TOUCH up"), 20)
        got_down = tuple(map(int, down.split()[3:5])) if down else None
        got_up = tuple(map(int, up.split()[3:5])) if up else None
        check("the click reaches the controller as a touch down at the device pixel", got_down == want,
              f"{down!r}, expected {want}")
        check("and a touch up at the same pixel", got_up == want, repr(up))
    finally:
        if not all(results):
            print("\n".join(rig.app_err[-30:]), file=sys.stderr)
        rig.close()
    passed = sum(results)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
