"""What the window tests and the benchmarks share about running the real
application: its environment as the README's command gives it, and the CPU
and memory of all its processes (the web engine's included)."""

import os

TICK = os.sysconf("SC_CLK_TCK")


# ---- environment ----

def product_env(display, home):
    """The caller's environment without anything that would change how the
    product runs (its own settings, the web view's, a session bus), on
    `display`, with a home of its own below `home`."""
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QVL_", "WEBKIT_", "DBUS_"))}
    env.update({
        "DISPLAY": f":{display}", "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_RUNTIME_DIR": home,
    })
    return env


# ---- processes ----

def process_tree(root_pid):
    """(pid, program name) of a process ("app") and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
                children.setdefault(int(rest.split()[1]), []).append((int(entry), head.split("(", 1)[1]))
            except (OSError, IndexError, ValueError):
                continue
    out, todo = [], [(root_pid, "app")]
    while todo:
        pid, name = todo.pop()
        out.append((pid, name))
        todo.extend(children.get(pid, []))
    return out


def thread_cpu(root_pid):
    """CPU seconds used so far by every thread of the tree: {(program, thread, tid): s}."""
    out = {}
    for pid, name in process_tree(root_pid):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
                fields = rest.split()
                out[(name, head.split("(", 1)[1], tid)] = (int(fields[11]) + int(fields[12])) / TICK
            except (OSError, IndexError, ValueError):
                continue
    return out


def tree_cpu(root_pid):
    """CPU seconds used so far by a process and every process below it (the
    threads that have ended included, unlike a sum over thread_cpu())."""
    total = 0.0
    for pid, _ in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICK
        except (OSError, IndexError, ValueError):
            continue
    return total


def cpu_by_program(before, after, wall):
    """{program: share of one core} between two thread_cpu() samples."""
    per = {}
    for key, t in after.items():
        per[key[0]] = per.get(key[0], 0) + (t - before.get(key, 0)) / wall
    return per


def cpu_report(before, after, wall):
    """Per program: CPU use over the run, and its busiest thread's."""
    per, busiest = {}, {}
    for key, t in after.items():
        used = t - before.get(key, 0)
        per[key[0]] = per.get(key[0], 0) + used
        if used > busiest.get(key[0], (None, -1))[1]:
            busiest[key[0]] = (key[1], used)
    return ", ".join(f"{n} {100 * per[n] / wall:.0f}% (busiest thread {busiest[n][0]} {100 * busiest[n][1] / wall:.0f}%)"
                     for n in sorted(per) if per[n] / wall >= 0.01)


def _status_kib(root_pid, field):
    out = {}
    for pid, name in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(field):
                        out[name] = out.get(name, 0) + int(line.split()[1])
        except OSError:
            pass
    return out


def tree_rss_by_name(root_pid):
    """Resident memory (KiB) of a process and its descendants, by program name."""
    return _status_kib(root_pid, "VmRSS:")


def tree_hwm_by_name(root_pid):
    """The kernel's resident high-water mark (KiB) of each process, by program name."""
    return _status_kib(root_pid, "VmHWM:")


def reset_peaks(root_pid):
    """Starts the kernel's resident high-water mark of every process afresh."""
    for pid, _ in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass


# ---- figures ----

def load():
    """The machine's load averages (1, 5, 15 min) as text."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def pct(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def quarter_peaks(values):
    """Peaks of the four quarters of a run's samples."""
    if not values:
        return [0, 0, 0, 0]
    n = len(values)
    return [max(values[(q * n) // 4:max((q * n) // 4 + 1, ((q + 1) * n) // 4)]) for q in range(4)]
