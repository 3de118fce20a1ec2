"""A painted picture beside ffmpeg's own decode of the same picture: the
picture's number, drawn by the simulated machine in squares across its top,
says which one it is; the two are compared in coarse blocks. Shared by the
screen's window test and the dashboard benchmark."""

import subprocess

# Ten squares across the top, lowest bit on the left, DEVICE_W / BITS wide.
BITS = 10
# Blocks of this many device pixels a side.
BLOCK = 40
BLOCK_TOLERANCE = 48
# A picture is damaged when more than this share of its blocks differ (edges
# inside a block and the window's scaling make a few differ in any picture:
# 3 of 1188 here, against 32 for the picture 15 on).
DAMAGED_SHARE = 0.01
# Block rows left out at the top: the floating app bar covers them.
TOP_ROWS_HIDDEN = 4


def reference_pictures(h264, device_w, device_h):
    """ffmpeg's decode of the stream in display order (= the drawn numbers),
    each as rows of block colours; (pictures, blocks across, blocks down)."""
    bw, bh = device_w // BLOCK, device_h // BLOCK
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", h264, "-vf", f"scale={bw}:{bh}:flags=area", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    size = bw * bh * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)], bw, bh


def number_shown(shot, canvas, device_w):
    """The picture number the squares say; `canvas.at(x, y)` maps a device pixel to the shot's."""
    n = 0
    side = device_w / BITS
    for k in range(BITS):
        if sum(shot.pixel(*canvas.at(int((k + 0.5) * side), int(0.8 * side)))) > 3 * 128:
            n |= 1 << k
    return n


def damaged_blocks(shot, canvas, ref, bw, bh, share=DAMAGED_SHARE):
    """How many blocks are off the reference, when more than `share` of them are; else 0."""
    bad = 0
    for by in range(TOP_ROWS_HIDDEN, bh):
        for bx in range(bw):
            pts = [canvas.at(bx * BLOCK + BLOCK // 2 + dx, by * BLOCK + BLOCK // 2 + dy) for dx in (-8, 8) for dy in (-8, 8)]
            seen = [sum(shot.pixel(x, y)[c] for x, y in pts) / 4 for c in range(3)]
            want = ref[(by * bw + bx) * 3:(by * bw + bx) * 3 + 3]
            if max(abs(a - b) for a, b in zip(seen, want)) > BLOCK_TOLERANCE:
                bad += 1
    return bad if bad > share * bw * (bh - TOP_ROWS_HIDDEN) else 0


def longest_still(samples):
    """The longest time (s) between two changes of the picture number, from
    [(time, number)] in order (screenshots, or repaints: a screen that keeps
    its picture repaints nothing)."""
    changes = [at for (at, n), (_, prev_n) in zip(samples[1:], samples[:-1]) if n != prev_n]
    return max((b - a for a, b in zip(changes, changes[1:])), default=0.0)
