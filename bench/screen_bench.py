#!/usr/bin/env python3
"""Screen stream benchmark in the real application under Xvfb: the simulated
TOSK controller streams ffmpeg's 1080 x 1920 test pattern at 30 and at 60
frames a second; the page's screen hook records, per frame, its arrival at
the hook's event listener, the decode() call, the decoder's output and the
paint. Printed: frames arriving, decoded and painted per second, frames
dropped (queue rule, no decoder, decoder refusal, replaced before paint),
and the latencies p50/p99, split into our own share (arrival to decode(),
output to paint) and the decoder's, beside the payload fetch times of the
bridge measured in the same run.

  screen_bench.py --exe <quelt-vantrel-laser> --sim <screen_sim_controller>
  env: QVL_BENCH_SECONDS (20), QVL_BENCH_RATES (30,60),
       QVL_BENCH_DECODER_CONFIG: JSON merged into every decoder configuration
       (a key with null removes it), to try other decoder settings
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from app_session import bench_args, pct  # noqa: E402
from screen_harness import ScreenRig  # noqa: E402


def row(name, values):
    return f"  {name:<34} p50 {pct(values, 50):7.2f} ms   p99 {pct(values, 99):7.2f} ms   (n={len(values)})"


def run(exe, sim, fps, seconds):
    rig = ScreenRig(exe, sim, "127.0.105.12", 1080, 1920, fps=fps, seconds=5)
    try:
        patch = os.environ.get("QVL_BENCH_DECODER_CONFIG")
        if patch:
            rig.page.evaluate(
                "(() => { const patch = " + patch + "; const configure = VideoDecoder.prototype.configure;"
                " VideoDecoder.prototype.configure = function (c) { const m = { ...c, ...patch };"
                " for (const k in patch) if (patch[k] === null) delete m[k]; return configure.call(this, m); }; })()")
        rig.open_screen(probe=True)
        if rig.wait_page("document.querySelector('[data-testid=screen-state]')?.textContent === 'connected'", 30) is None:
            raise RuntimeError("no connection: " + rig.state())
        rig.wait_page("(window.__QVL_SCREEN_PROBE__ || []).some(r => r.kind === 'painted')", 30)
        time.sleep(2)
        rig.page.evaluate("window.__QVL_SCREEN_PROBE__.length = 0; performance.setResourceTimingBufferSize(1000000);"
                          " performance.clearResourceTimings(); 0")
        time.sleep(seconds)
        log = rig.page.evaluate("window.__QVL_SCREEN_PROBE__.splice(0)")
        fetches = rig.page.evaluate(
            "performance.getEntriesByType('resource').filter(e => e.initiatorType === 'fetch')"
            ".map(e => [e.duration, e.responseEnd - e.responseStart])")
        state = rig.state()
    finally:
        rig.close()

    by = {}
    drops = {}
    frames = {"arrived": 0, "decoding": 0, "decoded": 0, "painted": 0}
    config_blocks = 0
    draw = []
    for r in log:
        kind = r["kind"]
        if kind == "dropped":
            drops[r["detail"]] = drops.get(r["detail"], 0) + 1
            continue
        if kind == "arrived" and r["detail"] < 0:
            config_blocks += 1
            continue
        frames[kind] += 1
        if kind == "painted":
            draw.append(r["detail"])
        by.setdefault(r["pts"], {}).setdefault(kind, r["at"])
    ours_in, decoder, ours_out, ours, total = [], [], [], [], []
    for t in by.values():
        if all(k in t for k in ("arrived", "decoding", "decoded", "painted")):
            ours_in.append(t["decoding"] - t["arrived"])
            decoder.append(t["decoded"] - t["decoding"])
            ours_out.append(t["painted"] - t["decoded"])
            ours.append(ours_in[-1] + ours_out[-1])
            total.append(t["painted"] - t["arrived"])
    patch = os.environ.get("QVL_BENCH_DECODER_CONFIG", "")
    print(f"\n1080 x 1920 at {fps} fps, {seconds} s measured (state at the end: {state}) {patch}".rstrip())
    print("  per second: " + ", ".join(f"{k} {v / seconds:.1f}" for k, v in frames.items())
          + f"; parameter-set blocks {config_blocks}")
    print("  dropped: " + (", ".join(f"{k} {v}" for k, v in sorted(drops.items())) or "none"))
    print(row("arrival to decode() (ours)", ours_in))
    print(row("decoder (decode() to output)", decoder))
    print(row("output to paint (ours)", ours_out))
    print(row("our own share", ours))
    print(row("arrival to paint (whole)", total))
    print(row("drawImage alone (part of output to paint)", draw))
    if fetches:
        print(row("payload fetch (bridge)", [f[0] for f in fetches]))
    if decoder and total:
        print(f"  whole minus decoder: p50 {pct(total, 50) - pct(decoder, 50):.2f} ms, "
              f"p99 {pct(total, 99) - pct(decoder, 99):.2f} ms")


def main():
    args, seconds = bench_args(20)
    for fps in [int(x) for x in os.environ.get("QVL_BENCH_RATES", "30,60").split(",")]:
        run(args.exe, args.sim, fps, seconds)


if __name__ == "__main__":
    main()
