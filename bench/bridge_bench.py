#!/usr/bin/env python3
"""Bridge benchmark: events of 1 KB, 100 KB and 1 MB pushed through the real
bridge (the shell's demo application under its own Xvfb) at 60 a second for
a minute each. The page measures delivery (events/s, MB/s, latency from send
to its listener, p50/p99); this script samples the memory of the
application's processes (the web and network processes included) twice a
second and prints everything beside an in-memory copy baseline.

  bridge_bench.py --exe <shell_demo> --baseline <bridge_copy_baseline>
  env: QVL_BENCH_SECONDS (60), QVL_BENCH_RATE (60), QVL_BENCH_SIZES (1024,102400,1048576)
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


def free_display():
    for n in range(140, 190):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def tree_rss_by_name(root_pid):
    """Resident memory (KiB) of a process and its descendants, by program name."""
    out = {}
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
                children.setdefault(int(rest.split()[1]), []).append((int(entry), head.split("(", 1)[1]))
            except OSError:
                continue
    todo = [(root_pid, "app")]
    while todo:
        pid, name = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        out[name] = out.get(name, 0) + int(line.split()[1])
        except OSError:
            pass
    return out


def tree_rss_kib(root_pid):
    """Resident memory of a process and all its descendants, in KiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--baseline", required=True)
    args = ap.parse_args()
    seconds = int(os.environ.get("QVL_BENCH_SECONDS", "60"))
    rate = int(os.environ.get("QVL_BENCH_RATE", "60"))
    sizes = os.environ.get("QVL_BENCH_SIZES", "1024,102400,1048576")

    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    home = tempfile.mkdtemp(prefix="qvl-bench-")
    proc = None
    try:
        while not os.path.exists(f"/tmp/.X11-unix/X{display}"):
            time.sleep(0.05)
        env = dict(os.environ, DISPLAY=f":{display}", HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=home,
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1", QVL_DEMO_MODE="bench",
                   QVL_BENCH_SECONDS=str(seconds), QVL_BENCH_RATE=str(rate), QVL_BENCH_SIZES=sizes)
        proc = subprocess.Popen([args.exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stdout] and lines.put(None),
                         daemon=True).start()

        # A slow page slows the stream (that is the back-pressure), so there
        # is no deadline for a phase, only one for silence.
        phase, samples, results, split = None, {}, [], {}
        last_line = time.monotonic()
        while time.monotonic() - last_line < 1800:
            try:
                line = lines.get(timeout=0.5)
                last_line = time.monotonic()
            except queue.Empty:
                line = ""
            if phase:
                samples[phase].append((time.monotonic(), tree_rss_kib(proc.pid)))
            if line is None:
                break
            if not line.startswith("E2E "):
                continue
            _, name, ok, *rest = line.split(" ", 3)
            detail = rest[0] if rest else ""
            if name == "bench-start":
                phase = detail.split("=")[1]
                samples[phase] = [(time.monotonic(), tree_rss_kib(proc.pid))]
                split[phase] = [tree_rss_by_name(proc.pid)]
            elif name == "bench":
                results.append((phase, ok == "ok", detail))
                split[phase].append(tree_rss_by_name(proc.pid))
                print(f"  done: {detail}", flush=True)
                phase = None
            elif name == "done":
                break
            elif ok != "ok":
                print("page:", line)

        print(f"bridge benchmark: {rate} events/s for {seconds} s per size, wxWebView over WebKitGTK under Xvfb")
        for size, ok, detail in results:
            s = samples.get(size, [])
            rss = [r for _, r in s]
            quarter = max(1, len(rss) // 4)
            early = sum(rss[:quarter]) / quarter / 1024 if rss else 0
            late = sum(rss[-quarter:]) / quarter / 1024 if rss else 0
            peak = max(rss) / 1024 if rss else 0
            base = subprocess.run([args.baseline, size, str(rate * seconds)], capture_output=True, text=True).stdout.strip()
            print(f"  {int(size) // 1024:5d} KiB: {'ok  ' if ok else 'FAIL'} {detail}")
            print(f"            memory of all processes: peak {peak:.0f} MiB, first quarter {early:.0f} MiB, "
                  f"last quarter {late:.0f} MiB")
            print(f"            baseline (copy in memory): {base}")
            if size in split and len(split[size]) == 2:
                a, b = split[size]
                print("            by process, start -> end (MiB): " +
                      ", ".join(f"{n} {a.get(n, 0) / 1024:.0f} -> {b.get(n, 0) / 1024:.0f}" for n in sorted(b)))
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
