#!/usr/bin/env python3
"""The live screen in the real dashboard, as the README starts the
application (under Xvfb, with the simulated TOSK controller): painted frames
a second and arrival-to-paint latency for 1080 x 1920 streams at 30 and 60
fps, with B-frames, without, and with 4 slices per picture (one message per
slice). Beside each, the floor measured in the same page and run: the web
view's own WebCodecs decoder fed the same access units from memory at the
same rate, drawing every output at once.

The page is watched, not changed: arrival is when an event's payload is in
the page (the bridge's dispatch, or the parse of a fetched payload), a draw
is a drawImage of a VideoFrame, and a painted frame is an animation frame of
the engine's in which at least one new picture was drawn: pictures drawn
twice between two of them reach the screen once. Both sides are counted so,
and the floor's draws are printed beside them.

  screen_dashboard_bench.py --exe <quelt-vantrel-laser> --sim <screen_sim_controller>
  env: QVL_BENCH_SECONDS (10), QVL_BENCH_RATES (30,60),
       QVL_BENCH_CASES (0:1,2:1,0:4: B-frames:slices a picture)
"""

import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from app_session import bench_args, go, load, pct  # noqa: E402
from screen_harness import ScreenRig  # noqa: E402

WATCH = r"""(() => {
  const w = (window.__W = { arrived: new Map(), painted: [], decoding: 0, frame: 0, shown: new Set(), times: [], outputs: [] });
  const tick = () => { w.frame++; requestAnimationFrame(tick); }; requestAnimationFrame(tick);
  const seen = (p) => { if (p && typeof p === 'object' && typeof p.pts === 'number' && 'is_config' in p && !p.is_config)
    { const t = performance.now(); if (!w.arrived.has(p.pts)) w.times.push(t); w.arrived.set(p.pts, t); } };
  const parse = JSON.parse;
  JSON.parse = function (...a) { const v = parse.apply(this, a); seen(v); return v; };
  const bridge = window.__QVL__; const dispatch = bridge.dispatch;
  bridge.dispatch = (m) => { if (m && m.kind === 'event' && m.payload) seen(m.payload); return dispatch(m); };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (img, ...rest) {
    if (typeof VideoFrame !== 'undefined' && img instanceof VideoFrame) {
      w.painted.push([img.timestamp, performance.now()]); w.shown.add(w.frame); }
    return draw.call(this, img, ...rest);
  };
  const decode = VideoDecoder.prototype.decode;
  VideoDecoder.prototype.decode = function (c) { w.decoding++; return decode.call(this, c); };
  const Decoder = window.VideoDecoder;
  window.VideoDecoder = class extends Decoder {
    constructor(init) { super({ ...init, output: (f) => { w.outputs.push(performance.now()); init.output(f); } }); } };
  return 0;
})()"""

COLLECT = r"""(() => { const w = window.__W; const out = { painted: w.painted.splice(0), decoding: w.decoding, arrived: [],
    shown: w.shown.size, times: w.times.splice(0), outputs: w.outputs.splice(0) }; w.shown.clear();
  for (const [pts, at] of out.painted) { const a = w.arrived.get(pts); if (a !== undefined) out.arrived.push(at - a); }
  w.arrived.clear(); w.decoding = 0; return JSON.stringify(out); })()"""

# The floor: the same access units from memory, at the stream's rate, each
# output drawn at once onto a canvas of the device's size.
FLOOR = r"""((units, codec, fps, seconds) => new Promise((resolve) => {
  const bytes = units.map((u) => Uint8Array.from(atob(u[1]), (c) => c.charCodeAt(0)));
  const canvas = document.createElement('canvas'); canvas.width = 1080; canvas.height = 1920;
  canvas.style.cssText = 'position:fixed;left:0;top:64px;height:700px;z-index:9999';
  document.body.append(canvas);
  const ctx = canvas.getContext('2d', { desynchronized: true, alpha: false });
  const fed = new Map(); const lat = []; let painted = 0; let frame = 0; let running = true; const shown = new Set();
  const tick = () => { frame++; if (running) requestAnimationFrame(tick); }; requestAnimationFrame(tick);
  const dec = new VideoDecoder({ output: (f) => { ctx.drawImage(f, 0, 0, canvas.width, canvas.height); shown.add(frame);
      const t = fed.get(f.timestamp); if (t !== undefined) lat.push(performance.now() - t); painted++; f.close(); },
    error: (e) => console.error('floor decoder', e.message) });
  dec.configure({ codec, optimizeForLatency: true });
  const start = performance.now(); let i = 0; let ts = 0;
  const step = () => {
    const elapsed = performance.now() - start;
    if (elapsed > seconds * 1000) { dec.flush().catch(() => {}).finally(() => { dec.close(); canvas.remove(); running = false;
        resolve(JSON.stringify({ painted, shown: shown.size, lat, seconds: elapsed / 1000 })); }); return; }
    const k = i % units.length;
    // Each loop of the file starts again at its key frame.
    ts++; fed.set(ts, performance.now());
    dec.decode(new EncodedVideoChunk({ type: units[k][0] ? 'key' : 'delta', timestamp: ts, data: bytes[k] }));
    i++;
    setTimeout(step, Math.max(0, start + (i * 1000) / fps - performance.now()));
  };
  step();
}))"""


def nal_units(data):
    starts = []
    i = 0
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        units.append(data[s:end])
    return units


def access_units(data):
    """[(key, annex-b bytes)]: slices joined per picture, parameter sets before the key picture."""
    out, config = [], b""
    for u in nal_units(data):
        kind = u[0] & 0x1F
        if kind in (7, 8):
            config += b"\x00\x00\x00\x01" + u
        elif kind in (1, 5):
            first = len(u) > 1 and u[1] & 0x80
            if first or not out:
                out.append([kind == 5, config])
                config = b""
            out[-1][1] += b"\x00\x00\x00\x01" + u
    return out


def run(exe, sim, fps, bframes, slices, seconds):
    rig = ScreenRig(exe, sim, "127.0.105.10", 1080, 1920, fps=fps, seconds=5, slices=slices, bframes=bframes)
    try:
        rig.page.evaluate(WATCH)
        go(rig.page, "/dashboard", {"ip": rig.target})
        if not rig.wait_page("window.__W.painted.length > 0", 60):
            raise RuntimeError("nothing painted in the dashboard")
        time.sleep(2)
        rig.page.evaluate(COLLECT)
        time.sleep(seconds)
        ours = json.loads(rig.page.evaluate(COLLECT))
        # The same page without the stream: the dashboard's test route.
        go(rig.page, "/dashboard/test", {"ip": rig.target})
        time.sleep(2)
        with open(rig.h264, "rb") as f:
            units = access_units(f.read())
        sps = units[0][1]
        codec = "avc1." + sps[5:8].hex()
        # In pieces: the inspector drops a connection whose message passes 64 KiB.
        rig.page.evaluate("window.__units = []; 0")
        batch, size = [], 0
        for k, b in units + [(None, b"")]:
            if k is not None:
                batch.append([k, base64.b64encode(b).decode()])
                size += len(batch[-1][1])
            if batch and (size > 40 * 1024 or k is None):
                rig.page.evaluate("window.__units.push(...%s); 0" % json.dumps(batch), timeout=60)
                batch, size = [], 0
        rig.page.evaluate("window.__floor = null; (%s)(window.__units, %s, %d, %f).then((r) => window.__floor = r); 0"
                          % (FLOOR, json.dumps(codec), fps, seconds))
        floor = json.loads(rig.wait_page("window.__floor", seconds + 60))
    finally:
        rig.close()
    ours_fps = ours["shown"] / seconds
    floor_fps = floor["shown"] / floor["seconds"]
    name = f"{fps} fps, {'B-frames' if bframes else 'no B-frames'}, {slices} slice{'s' if slices > 1 else ''}"
    print(f"\n1080 x 1920 at {name} ({seconds:.0f} s, load {load()})")
    print(f"  painted/s   dashboard {ours_fps:6.1f}   floor {floor_fps:6.1f}   ratio {ours_fps / floor_fps if floor_fps else float('nan'):5.2f}"
          f"   (draws: dashboard {len(ours['painted']) / seconds:.1f}/s, floor {floor['painted'] / floor['seconds']:.1f}/s;"
          f" chunks to the decoder {ours['decoding'] / seconds:.1f}/s)")
    # Two pictures in one animation frame: the older is never shown.
    def close_pairs(times):
        gaps = [b - a for a, b in zip(times, times[1:])]
        return 100 * sum(g < 1000 / 120 for g in gaps) / len(gaps) if gaps else float("nan")
    print(f"  less than half a 60 Hz frame after the one before: arrivals {close_pairs(ours['times']):4.1f} %,"
          f" decoder outputs {close_pairs(ours['outputs']):4.1f} %")
    for p in (50, 99):
        a, b = pct(ours["arrived"], p), pct(floor["lat"], p)
        print(f"  p{p} arrival to paint   dashboard {a:7.1f} ms   floor {b:7.1f} ms   difference {a - b:+7.1f} ms")


def main():
    args, seconds = bench_args(10)
    for fps in [int(x) for x in os.environ.get("QVL_BENCH_RATES", "30,60").split(",")]:
        cases = os.environ.get("QVL_BENCH_CASES", "0:1,2:1,0:4")
        for bframes, slices in [tuple(int(v) for v in c.split(":")) for c in cases.split(",")]:
            try:
                run(args.exe, args.sim, fps, bframes, slices, seconds)
            except Exception as e:  # one stream failing still prints the others
                print(f"\n{fps} fps, bframes {bframes}, slices {slices}: FAILED {e!r}")


if __name__ == "__main__":
    main()
