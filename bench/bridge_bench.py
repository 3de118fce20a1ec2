#!/usr/bin/env python3
"""Bridge benchmark: events of 1 KB, 100 KB and 1 MB pushed through the real
bridge (the shell's demo application under its own Xvfb) at 60 a second for
a minute each. The page measures delivery (events/s, MB/s, latency from send
to its listener, p50/p99) and what is left of served payloads afterwards;
this script samples the memory of the application's processes (the web and
network processes included) twice a second and prints the peak of each
quarter of the run, beside an in-memory copy baseline.

  bridge_bench.py --exe <shell_demo> --baseline <bridge_copy_baseline>
  env: QVL_BENCH_SECONDS (60), QVL_BENCH_RATE (60), QVL_BENCH_SIZES (1024,102400,1048576),
       QVL_BENCH_BINARY (0; 1: each payload's filler is a byte array, sent as bytes:
       QVL_BENCH_SIZES=2621440 is a full VNC screen), QVL_BENCH_FILE_MIB (0; e.g. 64: a file of
       that size first written and read back through the page, MB/s and memory over idle)
"""

import argparse
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The window rig, shared with the window tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window-rig"))
from app_session import (cpu_report, product_env, quarter_peaks, reset_peaks, thread_cpu,  # noqa: E402
                         tree_hwm_by_name, tree_rss_by_name)
from xvfb_display import start_xvfb  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--baseline", required=True)
    args = ap.parse_args()
    seconds = int(os.environ.get("QVL_BENCH_SECONDS", "60"))
    rate = int(os.environ.get("QVL_BENCH_RATE", "60"))
    sizes = os.environ.get("QVL_BENCH_SIZES", "1024,102400,1048576")

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="qvl-bench-")
    proc = None
    try:
        # The shell as it ships, in its bench mode.
        env = product_env(display, home)
        binary = os.environ.get("QVL_BENCH_BINARY", "0")
        file_mib = os.environ.get("QVL_BENCH_FILE_MIB", "0")
        env.update(QVL_DEMO_MODE="bench", QVL_BENCH_SECONDS=str(seconds), QVL_BENCH_RATE=str(rate),
                   QVL_BENCH_SIZES=sizes, QVL_BENCH_BINARY=binary, QVL_BENCH_FILE_MIB=file_mib,
                   QVL_BENCH_DIR=home)
        proc = subprocess.Popen([args.exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stdout] and lines.put(None),
                         daemon=True).start()

        # A slow page slows the stream (that is the back-pressure), so there
        # is no deadline for a phase, only one for silence.
        phase, samples, results, cpu, hwm, file_goals = None, {}, [], {}, {}, []
        last_line = time.monotonic()
        while time.monotonic() - last_line < 1800:
            try:
                line = lines.get(timeout=0.5)
                last_line = time.monotonic()
            except queue.Empty:
                line = ""
            if phase:
                samples[phase].append(tree_rss_by_name(proc.pid))
            if line is None:
                break
            if not line.startswith("E2E "):
                continue
            _, name, ok, *rest = line.split(" ", 3)
            detail = rest[0] if rest else ""
            if name == "bench-start":
                phase = detail.split("=")[1]
                reset_peaks(proc.pid)
                samples[phase] = [tree_rss_by_name(proc.pid)]
                cpu[phase] = (time.monotonic(), thread_cpu(proc.pid))
            elif name == "bench-file":
                total = [sum(d.values()) / 1024 for d in samples.get(phase, [])]
                idle = total[0] if total else 0
                peak = max(total) if total else 0
                print(f"  file through the page: {'ok' if ok == 'ok' else 'FAIL'} {detail}; memory of all "
                      f"processes idle {idle:.0f} MiB, peak {peak:.0f} MiB (+{peak - idle:.0f} MiB, "
                      f"{(peak - idle) / max(1, int(file_mib)):.1f}x the file)", flush=True)
                fields = dict(kv.split("=", 1) for kv in detail.split() if "=" in kv)
                file_goals = [(f"{file_mib} MiB file: write at least 200 MB/s", fields.get("write_mb_per_s", "?"),
                               float(fields.get("write_mb_per_s", 0)) >= 200),
                              (f"{file_mib} MiB file: read at least 200 MB/s", fields.get("read_mb_per_s", "?"),
                               float(fields.get("read_mb_per_s", 0)) >= 200),
                              (f"{file_mib} MiB file: peak memory within 3x the file over idle",
                               f"+{peak - idle:.0f} MiB", peak - idle <= 3 * int(file_mib))]
                phase = None
            elif name == "bench":
                results.append((phase, ok == "ok", detail))
                hwm[phase] = tree_hwm_by_name(proc.pid)
                t0, before = cpu[phase]
                cpu[phase] = cpu_report(before, thread_cpu(proc.pid), time.monotonic() - t0)
                print(f"  done: {detail}", flush=True)
                phase = None
            elif name == "done":
                break
            elif ok != "ok":
                print("page:", line)

        print(f"bridge benchmark: {rate} events/s for {seconds} s per size, "
              f"{'byte-array' if binary == '1' else 'text'} payloads, wxWebView over WebKitGTK under Xvfb")
        goals = list(file_goals)
        for size, ok, detail in results:
            s = samples.get(size, [])
            names = sorted({n for d in s for n in d})
            total = [sum(d.values()) / 1024 for d in s]
            q = quarter_peaks(total)
            base = subprocess.run([args.baseline, size, str(rate * seconds)], capture_output=True, text=True).stdout.strip()
            print(f"  {int(size) // 1024:5d} KiB: {'ok  ' if ok else 'FAIL'} {detail}")
            # Flat: the second half's peak within 10 % of the first half's (a
            # kept payload of each event would add up to gigabytes).
            flat = max(q[2:]) <= max(q[:2]) * 1.1
            print(f"            memory of all processes, peak per quarter of the run (MiB): "
                  f"{' '.join(f'{v:.0f}' for v in q)}  ({'flat' if flat else 'GROWING'}, {len(s)} samples)")
            peaks = hwm.get(size, {})
            for n in names:
                per = quarter_peaks([d.get(n, 0) / 1024 for d in s])
                print(f"              {n}: {' '.join(f'{v:.0f}' for v in per)}"
                      + (f"; kernel's peak over the run {peaks[n] / 1024:.0f}" if n in peaks else ""))
            if peaks:
                print(f"            sum of each process's own peak over the run (kernel's high-water marks): {sum(peaks.values()) / 1024:.0f} MiB")
            print(f"            CPU: {cpu.get(size, '?')}")
            print(f"            baseline (copy in memory): {base}")
            fields = dict(kv.split("=", 1) for kv in detail.split() if "=" in kv)
            goals.append((f"{int(size) // 1024} KiB: every event delivered", fields.get("delivered", "?"),
                          fields.get("delivered", "").split("/")[0] == fields.get("delivered", "").split("/")[-1]))
            goals.append((f"{int(size) // 1024} KiB: memory flat over the run",
                          f"peak {max(q[:2]):.0f} MiB in the first half, {max(q[2:]):.0f} MiB in the second", flat))
            goals.append((f"{int(size) // 1024} KiB: nothing of a served payload kept",
                          f"{fields.get('held_payloads', '?')} payloads, {fields.get('held_engine_bytes', '?')} engine bytes",
                          fields.get("held_payloads") == "0" and fields.get("held_engine_bytes") == "0"))
            if size == "1048576":
                goals.append(("1 MiB: at least 60 MB/s", fields.get("mb_per_s", "?"), float(fields.get("mb_per_s", 0)) >= 60))
            if size == "102400":
                goals.append(("100 KiB: p99 under 5 ms", fields.get("p99_ms", "?"), float(fields.get("p99_ms", 1e9)) < 5))
        print("goals:")
        for name, value, met in goals:
            print(f"  {'met    ' if met else 'NOT MET'} {name}: {value}")
        return 0 if results and all(ok for _, ok, _ in results) else 1
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
