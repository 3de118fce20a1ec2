#!/usr/bin/env python3
"""The VNC page of the real application, as the README starts it, under its
own Xvfb, with the libvncserver test server on loopback repainting at a rate:

  full screen: 1024 x 640 repainted, latency from the server's send to the
               page's receipt of the "image-event" payload and to its paint
               (putImageData), p50/p99, updates/s;
  tile:        a 64 x 64 tile, the same figures;
  idle:        a static screen, CPU of all the application's processes;
  memory:      resident memory of all its processes over the full-screen run.

Beside the full screen, the bridge's own time for a payload of the same JSON
size, measured in the same run by bench/bridge_bench.py (the shell's demo
application). The page is watched, not changed; the route to "/vnc" is taken
through WebKit's remote inspector as the window tests do.

  vnc_page_bench.py --exe <quelt-vantrel-laser> --server <vnc_test_server>
                    --demo <shell_demo> --baseline <bridge_copy_baseline>
  env: QVL_BENCH_SECONDS (60), QVL_BENCH_FULL_RATE (2), QVL_BENCH_TILE_RATE (30)
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from app_session import (cpu_by_program, cpu_report, go, load, pct, product_env, quarter_peaks,  # noqa: E402
                         start_app, thread_cpu, tree_rss_by_name)
from proc_lines import Lines  # noqa: E402
from screen_harness import free_port  # noqa: E402
from xvfb_display import start_xvfb  # noqa: E402

ADDRESS = "127.0.0.90"
WIDTH, HEIGHT = 1024, 640

# Receipt: an image-event's payload in the page (inline in the bridge's
# dispatch, or parsed from a fetched payload); paint: its putImageData. The
# repaint's number is in the rectangle's first pixel.
WATCH = r"""(() => {
  const w = (window.__V = { arrived: [], painted: [] });
  const now = () => performance.timeOrigin + performance.now();
  const number = (d) => d[0] | (d[1] << 8) | (d[2] << 16);
  const seen = (p) => { if (p && typeof p === 'object' && p.rect && Array.isArray(p.data) && p.data.length >= 3)
    w.arrived.push([number(p.data), p.rect.width, now()]); };
  const parse = JSON.parse;
  JSON.parse = function (...a) { const v = parse.apply(this, a); seen(v); return v; };
  const bridge = window.__QVL__; const dispatch = bridge.dispatch;
  bridge.dispatch = (m) => { if (m && m.kind === 'event' && m.event === 'image-event' && m.payload) seen(m.payload);
    return dispatch(m); };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (img, ...rest) {
    const r = put.call(this, img, ...rest);
    w.painted.push([number(img.data), img.width, now()]);
    return r;
  };
  return 0;
})()"""

COLLECT = "JSON.stringify({arrived: window.__V.arrived.splice(0), painted: window.__V.painted.splice(0)})"


def ratio(value, base):
    return f"{value / base:.2f}x" if base else "?"


def sends_since(sent, start):
    """{repaint number: wall-clock ms} of the server's lines from `start` on."""
    out = {}
    for line in sent.drain()[start:]:
        m = re.match(r"sent (\d+) (\d+)$", line)
        if m:
            out[int(m.group(1)) & 0xFFFFFF] = int(m.group(2)) / 1000.0
    return out


def settle(page, quiet=3.0, limit=60.0):
    """Waits until the page has painted nothing new for `quiet` seconds (a
    backlog drains first)."""
    t0, last, count = time.monotonic(), time.monotonic(), -1
    while time.monotonic() - t0 < limit and time.monotonic() - last < quiet:
        n = page.evaluate("window.__V.painted.length")
        if n != count:
            count, last = n, time.monotonic()
        time.sleep(0.25)


def run_phase(page, server, sent, mode, rate, seconds, width):
    page.evaluate(COLLECT)
    start = len(sent.drain())
    server.stdin.write(f"{mode} {rate}\n")
    server.stdin.flush()
    t0 = time.monotonic()
    time.sleep(seconds)
    server.stdin.write("static\n")
    server.stdin.flush()
    wall = time.monotonic() - t0
    settle(page)
    got = json.loads(page.evaluate(COLLECT, timeout=60))
    sends = sends_since(sent, start)
    arrived = [at - sends[n] for n, w, at in got["arrived"] if w == width and n in sends]
    painted = [at - sends[n] for n, w, at in got["painted"] if w == width and n in sends]
    return {"sent": len(sends), "arrived": arrived, "painted": painted, "per_s": len(painted) / wall}


def bridge_time(demo, baseline, size, rate, seconds):
    """bridge_bench.py's own figures for events of `size` bytes."""
    env = dict(os.environ, QVL_BENCH_SIZES=str(size), QVL_BENCH_RATE=str(rate), QVL_BENCH_SECONDS=str(seconds))
    out = subprocess.run([sys.executable, os.path.join(HERE, "bridge_bench.py"), "--exe", demo, "--baseline", baseline],
                         env=env, capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        if line.strip().startswith("done: "):
            fields = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
    return fields, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--demo", required=True)
    ap.add_argument("--baseline", required=True)
    args = ap.parse_args()
    seconds = int(os.environ.get("QVL_BENCH_SECONDS", "60"))
    full_rate = float(os.environ.get("QVL_BENCH_FULL_RATE", "2"))
    tile_rate = float(os.environ.get("QVL_BENCH_TILE_RATE", "30"))

    work = tempfile.mkdtemp(prefix="qvl-vnc-bench-")
    procs = []
    try:
        xvfb, display = start_xvfb()
        procs.append(xvfb)
        # The product as it ships: nothing of the caller's web-view settings;
        # only the inspector the window tests drive the page through.
        env = product_env(display, os.path.join(work, "home"))
        server = subprocess.Popen([args.server, "--listen", ADDRESS, "--port", "5900", "--size", f"{WIDTH}x{HEIGHT}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(server)
        sent = Lines(server.stdout)
        if sent.wait_for(lambda l: l == "ready", 10) != "ready":
            raise RuntimeError(f"the VNC test server did not start on {ADDRESS}:5900")
        app, page = start_app(args.exe, env, ADDRESS, free_port(ADDRESS), load_timeout=40,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(app)
        page.evaluate(WATCH)
        go(page, "/vnc", {"ip": ADDRESS})
        deadline = time.monotonic() + 30
        while not page.evaluate("window.__V.painted.some(p => p[1] === %d)" % WIDTH):
            if time.monotonic() > deadline:
                raise RuntimeError("the first screen was not painted on /vnc")
            time.sleep(0.2)

        # Idle: a static screen, every process of the application.
        time.sleep(3)
        before, t0 = thread_cpu(app.pid), time.monotonic()
        time.sleep(min(seconds, 20))
        after, wall = thread_cpu(app.pid), time.monotonic() - t0
        idle = cpu_by_program(before, after, wall)
        idle_total = sum(idle.values())
        idle_detail = cpu_report(before, after, wall)
        idle_load = load()

        tile = run_phase(page, server, sent, "tile", tile_rate, min(seconds, 20), 64)
        tile_load = load()

        # Full screen, memory sampled twice a second over the run.
        samples = []
        page.evaluate(COLLECT)
        start = len(sent.drain())
        server.stdin.write(f"full {full_rate}\n")
        server.stdin.flush()
        t0 = time.monotonic()
        while time.monotonic() - t0 < seconds:
            samples.append(sum(tree_rss_by_name(app.pid).values()) / 1024)
            time.sleep(0.5)
        server.stdin.write("static\n")
        server.stdin.flush()
        settle(page)
        got = json.loads(page.evaluate(COLLECT, timeout=120))
        sends = sends_since(sent, start)
        full = {"sent": len(sends),
                "arrived": [at - sends[n] for n, w, at in got["arrived"] if w == WIDTH and n in sends],
                "painted": [at - sends[n] for n, w, at in got["painted"] if w == WIDTH and n in sends]}
        full["per_s"] = len(full["painted"]) / seconds
        full_load = load()
        payload = len(json.dumps({"rect": {"x": 0, "y": 0, "width": WIDTH, "height": HEIGHT},
                                  "data": [200] * (WIDTH * HEIGHT * 4)}, separators=(",", ":")))
        page.close()
        for p in (app, server):
            p.kill()
            p.wait()

        bridge, bridge_out = bridge_time(args.demo, args.baseline, payload, int(full_rate), min(seconds, 20))
        bridge_load = load()

        print(f"VNC page benchmark: {WIDTH}x{HEIGHT} test server on {ADDRESS}:5900, the application under Xvfb")
        goals = []
        b50, b99 = float(bridge.get("p50_ms", 0)), float(bridge.get("p99_ms", 0))
        print(f"  bridge alone, {payload / 1e6:.1f} MB events at {int(full_rate)}/s (bridge_bench.py): "
              f"p50 {b50:.1f} ms, p99 {b99:.1f} ms, {bridge.get('mb_per_s', '?')} MB/s  (load {bridge_load})")
        if not bridge:
            print(bridge_out)
        for name, ph, ld in (("full screen", full, full_load), ("64x64 tile", tile, tile_load)):
            print(f"  {name}: {ph['sent']} sent, {len(ph['arrived'])} received, {len(ph['painted'])} painted,"
                  f" {ph['per_s']:.1f} updates/s  (load {ld})")
            for what in ("arrived", "painted"):
                v = ph[what]
                if v:
                    p50, p99 = pct(v, 50), pct(v, 99)
                    extra = (f"; bridge p50 {b50:.1f} / p99 {b99:.1f} ms, ratio {ratio(p50, b50)} / {ratio(p99, b99)}"
                             if name == "full screen" else "")
                    print(f"    send -> {'receipt' if what == 'arrived' else 'paint  '}: p50 {p50:.1f} ms, "
                          f"p99 {p99:.1f} ms{extra}")
        if full["painted"] and b50:
            p50, p99 = pct(full["painted"], 50), pct(full["painted"], 99)
            goals.append(("full screen within 1.3x the bridge's time (p50)", f"{ratio(p50, b50)}", p50 <= 1.3 * b50))
            goals.append(("full screen within 1.3x the bridge's time (p99)", f"{ratio(p99, b99)}", p99 <= 1.3 * b99))
        if tile["painted"]:
            p99 = pct(tile["painted"], 99)
            goals.append(("64x64 tile p99 < 50 ms", f"{p99:.1f} ms", p99 < 50))
        print(f"  idle CPU, static screen, all processes: {100 * idle_total:.1f}% of a core  (load {idle_load}); "
              + (idle_detail or "no process at 1% or more"))
        goals.append(("idle CPU about 0 (under 2% of a core)", f"{100 * idle_total:.1f}%", idle_total < 0.02))
        q = quarter_peaks(samples)
        flat = max(q[2:]) <= max(q[:2]) * 1.1 if samples else False
        print(f"  memory of all processes over the full-screen run, peak per quarter (MiB): "
              f"{' '.join(f'{v:.0f}' for v in q)}  ({len(samples)} samples)")
        goals.append(("memory flat (second half's peak within 10% of the first's)",
                      f"{max(q[:2]):.0f} -> {max(q[2:]):.0f} MiB", flat))
        print("goals:")
        for name, value, met in goals:
            print(f"  {'met    ' if met else 'NOT MET'} {name}: {value}")
        return 0 if full["painted"] and tile["painted"] else 1
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
