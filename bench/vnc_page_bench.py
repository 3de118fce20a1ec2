#!/usr/bin/env python3
"""The VNC page of the application as the README starts it (nothing added to
its environment, nothing run in its page), in its network namespace, with
the simulated machine and the libvncserver test server (port 5900) in
another, repainting at a rate:

  full screen: 1024 x 640 repainted; latency from the server's send to the
               first repaint of the window that shows that repaint, p50/p99,
               and repaints shown a second;
  tile:        a 64 x 64 tile, the same figures;
  as fast:     the server repainting the whole screen far faster than we
               take it (a fresh screen waits at every request): full-screen
               repaints shown a second;
  idle:        a static screen, CPU of all the application's processes, and
               the window's repaints meanwhile;
  busy:        the tile and the full screen again with every core busy (one
               plain busy loop per core), beside the quiet figures;
  memory:      resident memory of all its processes over the full-screen run.

Everything is seen from outside: the operator's clicks (xdotool, on what the
accessibility tree shows) lead to "/vnc"; the server puts each repaint's
number into the first pixel of what it repaints and prints when it marked it
and when it had encoded and written it (wall clock, turned into
CLOCK_MONOTONIC here), so the server's own part is shown apart from ours; qvl_x11paints reports every
repaint of the canvas's part of the window (X's DAMAGE extension) and reads
that pixel right after it; CPU and memory come from /proc. The page's
receipt of the "image-event" payload (before its paint) is no longer
measured: only a script in the page could see it, so the figures are send to
screen only.

Beside the full screen and the fast case, the test server alone: the same
server on loopback, repainting as fast as it can, read by a client of this
script that decodes nothing (its full screens a second and its own mark to
written), so that what it cannot go below is shown in the same run.

Beside the full screen, the bridge's own time for a payload of the same
pixels as bytes (a 2.6 MB byte array, as the "image-event" carries them),
measured in the same run by bench/bridge_bench.py (the shell's demo
application), with its baseline, a copy of the same size in memory.

  vnc_page_bench.py --exe <quelt-vantrel-laser> --sim <app_sim_machine> --grab <qvl_x11grab>
                    --paints <qvl_x11paints> --server <vnc_test_server>
                    --demo <shell_demo> --baseline <bridge_copy_baseline>
  env: QVL_BENCH_SECONDS (60), QVL_BENCH_FULL_RATE (2), QVL_BENCH_TILE_RATE (30),
       QVL_BENCH_FAST_RATE (200: repaints a second of the server in the fast case)
"""

import argparse
import collections
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The window rig, shared with the window tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window-rig"))
from app_harness import MACHINE_ADDR, TITLE, AppRig, dies_with_us, machine_row  # noqa: E402
from app_session import cpu_by_program, cpu_report, load, pct, quarter_peaks, thread_cpu, tree_rss_by_name  # noqa: E402
from proc_lines import Lines  # noqa: E402
from x11_watch import Watch  # noqa: E402
from screen_dashboard_bench import BusyCores  # noqa: E402

VNC_SERIAL = "8754029901081919"  # a serial the device page puts on its VNC list
WIDTH, HEIGHT, TILE = 1024, 640, 64


def ratio(value, base):
    return f"{value / base:.2f}x" if base else "?"


def wall_to_monotonic():
    """time.time() minus time.monotonic(), from the closest pair of readings."""
    best = None
    for _ in range(20):
        a = time.monotonic()
        w = time.time()
        b = time.monotonic()
        if best is None or b - a < best[0]:
            best = (b - a, w - (a + b) / 2)
    return best[1]


def sends_since(sent, start, offset, kind="sent"):
    """{repaint number: CLOCK_MONOTONIC s} of the server's `kind` lines ("sent"
    when marked, the first "written" after its encoding) from `start` on."""
    out = {}
    for line in sent.drain()[start:]:
        m = re.match(kind + r" (\d+) (\d+)$", line)
        if m:
            out.setdefault(int(m.group(1)) & 0xFFFFFF, int(m.group(2)) / 1e6 - offset)
    return out


class Phase:
    """The server repainting in `mode` at `rate` for `seconds` while the
    window is watched (and 8 s more for what is still on its way)."""

    def __init__(self, paints, env, server, sent, mode, rate, seconds, region, pixel):
        self.server, self.sent = server, sent
        self.start = len(sent.drain())
        self.watch = Watch(paints, env, TITLE, seconds + 8, region=region, grab=pixel + (1, 1))
        time.sleep(0.3)
        self.command(f"{mode} {rate}")
        self.t0 = time.monotonic()

    def command(self, line):
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()

    def finish(self, offset):
        self.command("static")
        wall = time.monotonic() - self.t0
        _, paints = self.watch.result()
        sends = sends_since(self.sent, self.start, offset)
        written = sends_since(self.sent, self.start, offset, "written")
        shown, latency, server, ours, last = 0, [], [], [], None
        for p in paints:
            if not p.pixels:
                continue
            n = p.pixels[0] | (p.pixels[1] << 8) | (p.pixels[2] << 16)
            if n == last:
                continue
            last = n
            if n in sends:
                shown += 1
                latency.append(1000 * (p.at - sends[n]))
                if n in written:
                    server.append(1000 * (written[n] - sends[n]))
                    ours.append(1000 * (p.at - written[n]))
        return {"sent": len(sends), "shown": shown, "latency": latency, "per_s": shown / wall, "server": server,
                "ours": ours}


def canvas_rect(paints, env, server):
    """Where the canvas is in the window: what a few full-screen repaints
    repaint most often."""
    watch = Watch(paints, env, TITLE, 3)
    server.stdin.write("full 4\n")
    server.stdin.flush()
    _, paints = watch.result()
    server.stdin.write("static\n")
    server.stdin.flush()
    rects = collections.Counter(p.rect for p in paints if p.rect[2] * p.rect[3] > 10000)
    if not rects:
        raise RuntimeError("the VNC canvas was not repainted")
    return rects.most_common(1)[0][0]


def server_alone(server_exe, seconds, rate):
    """The test server on loopback repainting the whole screen at `rate`, read
    as fast as it sends by a client that decodes nothing: {"per_s", "server"
    (mark -> written, ms)}."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    srv = subprocess.Popen(dies_with_us([server_exe, "--listen", "127.0.0.1", "--port", str(port),
                                         "--size", f"{WIDTH}x{HEIGHT}"]),
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if srv.stdout.readline().strip() != "ready":
            raise RuntimeError("the VNC test server did not start on loopback")
        lines = []
        threading.Thread(target=lambda: lines.extend(srv.stdout), daemon=True).start()
        s = socket.create_connection(("127.0.0.1", port), timeout=10)

        def read(n):
            b = bytearray()
            while len(b) < n:
                chunk = s.recv(n - len(b))
                if not chunk:
                    raise RuntimeError("the VNC test server closed the connection")
                b += chunk
            return bytes(b)

        # RFB 3.8, no security, 32-bit pixels, ZRLE only: what the viewer asks for.
        read(12)
        s.sendall(b"RFB 003.008\n")
        read(read(1)[0])
        s.sendall(b"\x01")
        read(4)
        s.sendall(b"\x00")
        width, height = struct.unpack(">HH", read(4))
        read(16)
        read(struct.unpack(">I", read(4))[0])
        s.sendall(struct.pack(">BxxxBBBBHHHBBBxxx", 0, 32, 24, 0, 1, 255, 255, 255, 0, 8, 16))
        s.sendall(struct.pack(">BxHi", 2, 1, 16))

        def update():
            kind, _, rects = struct.unpack(">BBH", read(4))
            if kind != 0:
                raise RuntimeError(f"unexpected server message {kind}")
            for _ in range(rects):
                read(12)
                read(struct.unpack(">I", read(4))[0])

        s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
        update()
        srv.stdin.write(f"full {rate}\n")
        srv.stdin.flush()
        start, count = time.monotonic(), 0
        while time.monotonic() - start < seconds:
            s.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, width, height))
            update()
            count += 1
        wall = time.monotonic() - start
        srv.stdin.write("static\n")
        srv.stdin.flush()
        time.sleep(0.3)
        s.close()
        marked, server = {}, []
        for line in list(lines):
            f = line.split()
            if len(f) == 3 and f[0] == "sent":
                marked[int(f[1])] = int(f[2]) / 1e6
            elif len(f) == 3 and f[0] == "written" and int(f[1]) in marked:
                server.append(1000 * (int(f[2]) / 1e6 - marked[int(f[1])]))
        return {"per_s": count / wall, "server": server}
    finally:
        srv.terminate()
        srv.wait()


def bridge_time(demo, baseline, size, rate, seconds):
    """bridge_bench.py's own figures for events of `size` bytes."""
    env = dict(os.environ, QVL_BENCH_SIZES=str(size), QVL_BENCH_RATE=str(rate), QVL_BENCH_SECONDS=str(seconds),
               QVL_BENCH_BINARY="1")
    out = subprocess.run([sys.executable, os.path.join(HERE, "bridge_bench.py"), "--exe", demo, "--baseline", baseline],
                         env=env, capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        if line.strip().startswith("done: "):
            fields = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
        if line.strip().startswith("baseline (copy in memory): "):
            fields["copy"] = line.strip().split(": ", 1)[1]
    return fields, out


def measure(args, seconds, full_rate, tile_rate, fast_rate):
    rig = AppRig(args.exe, args.sim, args.grab, ["--name", "Vantrel", "--serial", VNC_SERIAL])
    rig.start()
    try:
        rig.stop_toast_watch()
        server = subprocess.Popen(dies_with_us(rig.in_ns(rig.machine, [
            args.server, "--listen", MACHINE_ADDR, "--port", "5900", "--size", f"{WIDTH}x{HEIGHT}"])),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, errors="replace")
        rig.procs.append(server)
        sent = Lines(server.stdout)
        if sent.wait_for(lambda l: l == "ready", 10) != "ready":
            raise RuntimeError(f"the VNC test server did not start on {MACHINE_ADDR}:5900")
        rig.click(lambda t: t.find(role="push button", name="Yerel Ağ"))
        rig.click(machine_row, timeout=30)
        if not rig.wait(lambda: rig.path() == "/vnc", 20):
            raise RuntimeError("the machine's row did not lead to /vnc: " + str(rig.path()))
        time.sleep(3)  # connected, the first screen painted
        x, y, w, h = canvas_rect(args.paints, rig.env, server)
        if (w, h) != (WIDTH, HEIGHT):
            print(f"  (the canvas is shown at {w} x {h}, not {WIDTH} x {HEIGHT}: numbers may be misread)")
        time.sleep(3)
        offset = wall_to_monotonic()

        # Idle: a static screen, every process of the application.
        idle_s = min(seconds, 20)
        watch = Watch(args.paints, rig.env, TITLE, idle_s)
        before, t0 = thread_cpu(rig.app.pid), time.monotonic()
        time.sleep(idle_s)
        after, wall = thread_cpu(rig.app.pid), time.monotonic() - t0
        _, idle_paints = watch.result()
        idle = {"cpu": sum(cpu_by_program(before, after, wall).values()), "detail": cpu_report(before, after, wall),
                "repaints": len(idle_paints) / idle_s, "load": load()}

        tile_at = (x + TILE, y + TILE)
        tile_phase = Phase(args.paints, rig.env, server, sent, "tile", tile_rate, idle_s,
                           (tile_at[0], tile_at[1], TILE, TILE), tile_at)
        time.sleep(idle_s)
        tile = tile_phase.finish(offset)
        tile["load"] = load()
        time.sleep(3)

        # Full screen, memory sampled twice a second over the run.
        samples = []
        full_phase = Phase(args.paints, rig.env, server, sent, "full", full_rate, seconds, (x, y, w, h), (x, y))
        while time.monotonic() - full_phase.t0 < seconds:
            samples.append(sum(tree_rss_by_name(rig.app.pid).values()) / 1024)
            time.sleep(0.5)
        full = full_phase.finish(offset)
        full["load"] = load()
        time.sleep(3)

        # As fast as we take them: the server always has a new screen waiting.
        fast_s = min(seconds, 20)
        fast_phase = Phase(args.paints, rig.env, server, sent, "full", fast_rate, fast_s, (x, y, w, h), (x, y))
        time.sleep(fast_s)
        fast = fast_phase.finish(offset)
        fast["load"] = load()
        time.sleep(3)

        # The tile and the full screen again, every core busy.
        busy = {}
        with BusyCores():
            time.sleep(2)
            for name, mode, rate, phase_s, rect, at in (
                    ("64x64 tile", "tile", tile_rate, idle_s, (tile_at[0], tile_at[1], TILE, TILE), tile_at),
                    ("full screen", "full", full_rate, seconds, (x, y, w, h), (x, y))):
                phase = Phase(args.paints, rig.env, server, sent, mode, rate, phase_s, rect, at)
                time.sleep(phase_s)
                busy[name] = phase.finish(offset)
                busy[name]["load"] = load()
                time.sleep(2)
    finally:
        rig.close()
    return idle, tile, full, fast, samples, busy


def main():
    ap = argparse.ArgumentParser()
    for name in ("--exe", "--sim", "--grab", "--paints", "--server", "--demo", "--baseline"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    seconds = int(os.environ.get("QVL_BENCH_SECONDS", "60"))
    full_rate = float(os.environ.get("QVL_BENCH_FULL_RATE", "2"))
    tile_rate = float(os.environ.get("QVL_BENCH_TILE_RATE", "30"))
    fast_rate = float(os.environ.get("QVL_BENCH_FAST_RATE", "200"))

    idle, tile, full, fast, samples, busy = measure(args, seconds, full_rate, tile_rate, fast_rate)
    # The pixels as bytes, and the few bytes of the rest of the event.
    payload = WIDTH * HEIGHT * 4 + 64
    bridge, bridge_out = bridge_time(args.demo, args.baseline, payload, int(full_rate), min(seconds, 20))
    bridge_load = load()
    alone = server_alone(args.server, min(seconds, 10), fast_rate)
    alone_load = load()

    print(f"VNC page benchmark: {WIDTH}x{HEIGHT} test server on {MACHINE_ADDR}:5900, the application under Xvfb,"
          " send to the first repaint showing it")
    goals = []
    b50, b99 = float(bridge.get("p50_ms", 0)), float(bridge.get("p99_ms", 0))
    print(f"  bridge alone, {payload / 1e6:.1f} MB events at {int(full_rate)}/s (bridge_bench.py): "
          f"p50 {b50:.1f} ms, p99 {b99:.1f} ms, {bridge.get('mb_per_s', '?')} MB/s  (load {bridge_load})")
    print(f"    a copy of the same size in memory: {bridge.get('copy', '?')}")
    if not bridge:
        print(bridge_out)
    a50, a99 = (pct(alone["server"], 50), pct(alone["server"], 99)) if alone["server"] else (0.0, 0.0)
    print(f"  the test server alone, on loopback, read by a client that decodes nothing: {alone['per_s']:.1f} full"
          f" screens/s; its encoding and write (mark -> written) p50 {a50:.1f} ms, p99 {a99:.1f} ms"
          f"  (load {alone_load})")
    for name, ph in (("full screen", full), ("64x64 tile", tile)):
        print(f"  {name}: {ph['sent']} sent, {ph['shown']} shown, {ph['per_s']:.1f} updates/s  (load {ph['load']})")
        v = ph["latency"]
        if v:
            p50, p99 = pct(v, 50), pct(v, 99)
            extra = (f"; bridge p50 {b50:.1f} / p99 {b99:.1f} ms, ratio {ratio(p50, b50)} / {ratio(p99, b99)}"
                     if name == "full screen" else "")
            print(f"    send -> screen: p50 {p50:.1f} ms, p99 {p99:.1f} ms{extra}")
        if ph["server"]:
            print(f"    of which the server's encoding and write (mark -> written): p50 {pct(ph['server'], 50):.1f} ms,"
                  f" p99 {pct(ph['server'], 99):.1f} ms; ours (written -> screen): p50 {pct(ph['ours'], 50):.1f} ms,"
                  f" p99 {pct(ph['ours'], 99):.1f} ms")
    for name, ph in busy.items():
        quiet = full if name == "full screen" else tile
        print(f"  {name}, every core busy: {ph['sent']} sent, {ph['shown']} shown  (load {ph['load']})")
        for label, key in (("send -> screen", "latency"), ("ours (written -> screen)", "ours"),
                           ("the server's (mark -> written)", "server")):
            if ph[key] and quiet[key]:
                l50, l99, q50, q99 = pct(ph[key], 50), pct(ph[key], 99), pct(quiet[key], 50), pct(quiet[key], 99)
                print(f"    {label}: p50 {l50:.1f} ms, p99 {l99:.1f} ms; quiet p50 {q50:.1f}, p99 {q99:.1f};"
                      f" ratio {ratio(l50, q50)} / {ratio(l99, q99)}")
    print(f"  full screen as fast as taken (server repainting {fast_rate:.0f}/s): {fast['shown']} shown,"
          f" {fast['per_s']:.1f} updates/s, the server alone {alone['per_s']:.1f}/s, ratio"
          f" {ratio(fast['per_s'], alone['per_s'])}  (load {fast['load']})")
    if full["latency"] and b50:
        p50, p99 = pct(full["latency"], 50), pct(full["latency"], 99)
        goals.append(("full screen within 1.5x the bridge's time (p50)", f"{ratio(p50, b50)}", p50 <= 1.5 * b50))
        goals.append(("full screen within 1.5x the bridge's time (p99)", f"{ratio(p99, b99)}", p99 <= 1.5 * b99))
    if full["latency"]:
        p50, p99 = pct(full["latency"], 50), pct(full["latency"], 99)
        goals.append(("full screen p50 <= 60 ms", f"{p50:.1f} ms (the server alone {a50:.1f})", p50 <= 60))
        goals.append(("full screen p99 <= 120 ms", f"{p99:.1f} ms (the server alone {a99:.1f})", p99 <= 120))
    goals.append(("at least 15 full-screen updates/s as fast as taken",
                  f"{fast['per_s']:.1f}/s (the server alone {alone['per_s']:.1f}/s)", fast["per_s"] >= 15))
    if tile["latency"]:
        p99 = pct(tile["latency"], 99)
        goals.append(("64x64 tile p99 <= 20 ms", f"{p99:.1f} ms", p99 <= 20))
    print(f"  idle CPU, static screen, all processes: {100 * idle['cpu']:.1f}% of a core, {idle['repaints']:.1f}"
          f" window repaints/s  (load {idle['load']}); " + (idle["detail"] or "no process at 1% or more"))
    goals.append(("idle CPU at most 1% of a core", f"{100 * idle['cpu']:.1f}%", idle["cpu"] <= 0.01))
    q = quarter_peaks(samples)
    flat = max(q[2:]) <= max(q[:2]) * 1.1 if samples else False
    print(f"  memory of all processes over the full-screen run, peak per quarter (MiB): "
          f"{' '.join(f'{v:.0f}' for v in q)}  ({len(samples)} samples)")
    goals.append(("memory flat (second half's peak within 10% of the first's)",
                  f"{max(q[:2]):.0f} -> {max(q[2:]):.0f} MiB", flat))
    print("goals:")
    for name, value, met in goals:
        print(f"  {'met    ' if met else 'NOT MET'} {name}: {value}")
    return 0 if full["latency"] and tile["latency"] else 1


if __name__ == "__main__":
    sys.exit(main())
