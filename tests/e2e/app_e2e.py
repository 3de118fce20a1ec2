#!/usr/bin/env python3
"""The application's window tests over a private network: the real
application in a network namespace "PC", a simulated machine in a namespace
"MACHINE" behind a veth pair, the operator's clicks and keys by xdotool.

  app_e2e.py --case device|dashboard|wifi|vnc|lost|legacy --exe <quelt-vantrel-laser>
             --sim <app_sim_machine> --grab <screen_x11grab> [--artefacts DIR]
             [--wifi-pass P] [--vnc-server <vnc_test_server>]

device:    the start page leads to the device page, which lists the machine
           that answered the broadcast discovery.
dashboard: the machine picked there shows its screen, its laser source's
           status; the settings panel sets the power; "Dosya Yükle" goes
           through GTK's own file dialog to the machine, and a dismissed
           dialog gives "Dosya Seçilmedi"; screenshots in both themes.
wifi:      "Kablosuz Ağ" leads to the Wi-Fi page, whose list area says that
           this PC has no WLAN interface; the application's output holds
           neither the Wi-Fi pass phrase (--wifi-pass) nor a profile.
vnc:       a machine on the VNC list, with the libvncserver test server
           (--vnc-server) on port 5900 in its namespace: the device click
           opens "/vnc" and the server's pattern is on the canvas (screenshot,
           exact pixels); a click on the canvas reaches the server; stopping
           the server shows "Bağlantı kesildi." and the connection-lost
           dialog, which neither Escape nor a click beside it closes and
           whose "Kapat" leads back to "/".
lost:      a machine whose controller runs no screen: the dashboard's screen
           link fails (refused, or no answer), and the connection-lost dialog opens over the
           page's card with the error; where the window paints without
           compositing (no backdrop blur drawn) the dialog is opaque, so the
           card cannot be seen through it (screenshots, both themes).
legacy:    a machine on the legacy list, with the simulated mirroring server
           (port 27183) and a JPT laser (27184) in its namespace: the device
           click opens the dashboard, whose remote screen shows testsrc2's
           colour bars (screenshot, pixels); a click arrives as touch down and
           up at the device pixel, a key as UHID create, then input; a closed
           launcher connection brings a new session within about 1 s.

Exits 77 (skipped) when root, ip, Xvfb, xdotool or ffmpeg are missing.
"""

import argparse
import math
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window-rig"))
from a11y import TreeWatch  # noqa: E402
from app_harness import (MACHINE_ADDR, PC_ADDR, button, dies_with_us, dumps, fnv1a64, machine_row,  # noqa: E402
                         machine_rows, run_case)
from proc_lines import Lines  # noqa: E402

# Sixteen UTF-16 units fit the discovery reply; a non-ASCII letter checks the
# decoding on the way.
NAME = "Vantrel-Ünite 7"
SERIAL = "QVE2E0000000A17"
LAN = "192.168.50.7"  # what the machine says of itself; the page keys by the sender
OPTICAL_RAW, TEC_RAW = 637, 268  # 43.7 and 26.8 degrees
UPLOAD_NAME = "e2e-logo.png"
UPLOAD_SIZE = 300_000
POWER = 37  # percent; the laser source's word is 37 * 4096 / 100 rounded
POWER_WORD = round(POWER * 4096 / 100)


def open_device_page(rig, r):
    r.check("the application starts on the connection-type page", rig.path() == "/", rig.path())
    rig.click(button("Yerel Ağ"))
    r.check("'Yerel Ağ' leads to the device page", rig.wait(lambda: rig.path() == "/select-device", 20), rig.path())
    return rig.wait_ui(lambda t: (lambda n: t.text_of(n) if n else None)(machine_row(t)), 30)


def device_case(rig, r):
    row = open_device_page(rig, r)
    t = rig.tree()
    r.check("the device page lists the machine by its announced name", (row or "").startswith(NAME + " "), dumps(row))
    r.check("with its serial number and the address it answered from",
            f"Seri No: {SERIAL}" in (row or "") and f"IP: {MACHINE_ADDR}" in (row or "") and LAN not in (row or ""),
            dumps(row))
    probe = rig.sim_lines.wait_for(lambda l: l.startswith("PROBE "), 5)
    r.check("the machine heard the PC's broadcast probe", probe == f"PROBE {PC_ADDR}", repr(probe))
    r.check("nothing else is listed", len(machine_rows(t)) == 1, repr(machine_rows(t)))


def wifi_case(rig, r, pass_phrase):
    r.check("the application starts on the connection-type page", rig.path() == "/", rig.path())
    rig.click(button("Kablosuz Ağ"))
    r.check("'Kablosuz Ağ' leads to the Wi-Fi page",
            rig.wait(lambda: rig.path() == "/select-wifi-connection", 20), rig.path())
    said = rig.wait_ui(lambda t: t.find(role="list item", shown=True,
                                        where=lambda n: "No iface found." in n.text), 30)
    t = rig.tree()
    r.check("the list area says that there is no WLAN interface", said is not None,
            repr(said) if said else dumps(t.text_of(t.document())))
    out = "\n".join(rig.app_lines.drain())
    r.check("the application's output holds no pass phrase and no profile",
            pass_phrase not in out and "WLANProfile" not in out and "keyMaterial" not in out)


VNC_SERIAL = "8754029901081919"  # on the device page's VNC list
VNC_W, VNC_H, VNC_SEED = 640, 400, 37
VNC_CANVAS_W, VNC_CANVAS_H = 1024, 640
# The dashboard's pages begin below the floating app bar (the layout's top padding).
UNDER_APP_BAR = 88
BLACK = (0, 0, 0)


def label(n):
    """A node's name as read, without the zero-width space before an icon."""
    return n.name.replace("\u200b", "").strip()


def in_window(t, rect):
    """A display rectangle of the tree, relative to the main window (as screenshots are)."""
    frame = next((w for w in t.windows() if w.role == "frame" and t.find(role="document web", within=w)), None)
    ox, oy = (frame.rect[0], frame.rect[1]) if frame else (0, 0)
    return [rect[0] - ox, rect[1] - oy, rect[2], rect[3]]


def main_rect(t):
    """The page's main landmark, window-relative."""
    main = t.find(role="landmark", tag="main", shown=True)
    return in_window(t, main.rect) if main else None


def lost_dialog(t):
    """The connection-lost dialog, when it is open."""
    return t.find(role="dialog", shown=True,
                  where=lambda d: t.find(role="heading", name="Bağlantı Kesildi", within=d) is not None)


def dialog_button(dialog_fn, name):
    def find(t):
        d = dialog_fn(t)
        return d and t.find(role="push button", within=d, where=lambda n: label(n) == name)
    find.__doc__ = f"the dialog's button {name!r}"
    return find


def vnc_pattern(x, y):
    """The test server's pixel at (x, y) (tests/vnc_test_server.cpp)."""
    return ((x * 7 + VNC_SEED) & 255, (y * 5 + VNC_SEED) & 255, (((x // 16 + y // 16) % 2) * 200 + VNC_SEED) & 255)


def run_of(shot, x, y, dx, dy, pred):
    """The last pixel from (x, y) in the direction (dx, dy) for which pred still holds."""
    while 0 <= x + dx < shot.w and 0 <= y + dy < shot.h and pred(shot.pixel(x + dx, y + dy)):
        x, y = x + dx, y + dy
    return x, y


def black_box(shot, x, y):
    """[left, top, width, height] of the black area through (x, y), measured
    along its row and column, or None when (x, y) is not black."""
    if shot.pixel(x, y) != BLACK:
        return None
    black = lambda p: p == BLACK  # noqa: E731
    left, right = run_of(shot, x, y, -1, 0, black)[0], run_of(shot, x, y, 1, 0, black)[0]
    top, bottom = run_of(shot, x, y, 0, -1, black)[1], run_of(shot, x, y, 0, 1, black)[1]
    return [left, top, right - left + 1, bottom - top + 1]


def state_card(shot, cx, cy):
    """(left, width, colour, colour beside it) of the flat box lighter than
    its surroundings across row cy around the column cx, or None."""
    inside = shot.pixel(cx - 150, cy)
    if shot.pixel(cx + 150, cy) != inside:
        return None
    same = lambda p: p == inside  # noqa: E731
    first, last = run_of(shot, cx - 150, cy, -1, 0, same)[0], run_of(shot, cx + 150, cy, 1, 0, same)[0]
    beside = shot.pixel(first - 1, cy)
    if sum(inside) < sum(beside) + 60 or shot.pixel(last + 1, cy) != beside:
        return None
    return first, last - first + 1, inside, beside


def vnc_case(rig, r, server_exe):
    server = subprocess.Popen(dies_with_us(rig.in_ns(rig.machine, [
        server_exe, "--listen", MACHINE_ADDR, "--port", "5900", "--size", f"{VNC_W}x{VNC_H}",
        "--seed", str(VNC_SEED)])), stdout=subprocess.PIPE, text=True, errors="replace")
    rig.procs.append(server)
    pointer = Lines(server.stdout)
    r.check("the VNC test server listens in the machine's namespace",
            pointer.wait_for(lambda l: l == "ready", 10) == "ready")

    open_device_page(rig, r)
    rig.click(machine_row)
    r.check("picking the machine on the VNC list opens /vnc", rig.wait(lambda: rig.path() == "/vnc", 20), rig.path())
    # The canvas has no accessible form: it is the black box the page
    # centres in its main area, measured on a screenshot where it stays
    # black (right of and below the server's 640 x 400).
    area = rig.wait_ui(main_rect, 10)
    if not area:
        r.check("the page has its main area", False, rig.tree().dump())
        return
    theme = getattr(theme_switch(rig.tree()), "name", None)  # the switch is out of reach behind a modal dialog
    probe = (int(area[0] + (area[2] - VNC_CANVAS_W) / 2) + 800,
             int(area[1] + UNDER_APP_BAR + (area[3] - UNDER_APP_BAR - VNC_CANVAS_H) / 2) + 500)
    box = rig.wait(lambda: (lambda s: s and black_box(s, *probe))(rig.grab()), 20, every=0.3)
    r.check("a screenshot shows the 1024 x 640 canvas", box and box[2:] == [VNC_CANVAS_W, VNC_CANVAS_H],
            f"{box} through {probe}, main area {area}")
    if not box:
        return
    left, top = box[0], box[1]
    # A grid over the server's screen, and points right of and below it.
    points = [(x, y) for y in range(0, VNC_H, 23) for x in range(0, VNC_W, 29)] + [(VNC_W - 1, VNC_H - 1)]
    outside = [(VNC_W + 10, 20), (20, VNC_H + 10), (1000, 600)]
    seen = [None, None]

    def matches():
        shot = rig.grab()
        if not shot:
            return None
        bad = [(x, y, shot.pixel(left + x, top + y), vnc_pattern(x, y)) for x, y in points
               if shot.pixel(left + x, top + y) != vnc_pattern(x, y)]
        bad += [(x, y, shot.pixel(left + x, top + y), BLACK) for x, y in outside
                if shot.pixel(left + x, top + y) != BLACK]
        seen[:] = [shot, bad]
        return shot if not bad else None
    rig.wait(matches, 20, every=0.5)
    shot, bad = seen
    if shot:
        print(f"artefact {rig.save(shot, 'vnc.png')}", flush=True)
    r.check(f"a screenshot shows the server's pattern exactly ({len(points)} pixels), black beyond its screen",
            shot is not None and not bad, repr(bad[:4]) if bad else "")

    # A click well inside the server's screen, at whole pixels of the canvas.
    ox, oy = 203, 151
    wx, wy = rig.window_origin()
    rig.click_at(wx + left + ox, wy + top + oy)
    pressed = pointer.wait_for(lambda l: l == f"pointer 1 {ox} {oy}", 10)
    released = pressed and rig.wait(
        lambda: f"pointer 0 {ox} {oy}" in pointer.drain()[pointer.all.index(pressed) + 1:], 10)
    r.check(f"a click at ({ox}, {oy}) reaches the server as press, then release",
            pressed and released, repr(pointer.drain()[-6:]))

    server.terminate()
    server.wait(timeout=10)
    dialog = rig.wait_ui(lost_dialog, 20)
    t = rig.tree()
    # The page's own "Bağlantı kesildi." card lies under the modal dialog and
    # the engine takes the page behind it out of the tree: the dialog is what
    # an operator can see and reach.
    behind = main_rect(t)
    r.check("stopping the server opens the modal connection-lost dialog ('Bağlantı Kesildi')",
            dialog and "modal" in dialog.states and not behind,
            t.text_of(dialog) if dialog else t.dump())
    if not dialog:
        return
    d = in_window(t, dialog.rect)
    covered = lambda x, y: d[0] <= left + x < d[0] + d[2] and d[1] <= top + y < d[1] + d[3]  # noqa: E731
    shot = rig.wait(lambda: rig.grab(), 10)
    if not shot:
        r.check("a screenshot of the lost connection", False)
        return
    print(f"artefact {rig.save(shot, 'vnc-lost.png')}", flush=True)
    # Black under the dialog's half-dark backdrop stays black; the pattern would not.
    left_over = [(x, y, shot.pixel(left + x, top + y)) for x, y in points
                 if not covered(x, y) and shot.pixel(left + x, top + y) != BLACK]
    r.check("the canvas is black again", not left_over, repr(left_over[:4]))
    if renders_without_compositing(rig, r):
        # No blur is drawn here: the dialog is opaque over the page's
        # "Bağlantı kesildi." card, of which nothing may show through.
        check_opaque_dialog(r, t, dialog, shot, theme)
    else:
        # The card's text cannot be read from outside, but the card shows through
        # the translucent dialog: once connected, the page has no other card.
        card = state_card(shot, left + VNC_CANVAS_W // 2, top + VNC_CANVAS_H // 2)
        r.check("behind it, the page's 'Bağlantı kesildi.' card: a 320 px card centred on the canvas",
                card and card[1] == 320 and abs(card[0] - (left + VNC_CANVAS_W // 2 - 160)) <= 1, repr(card))

    # Its only way out is its button: neither Escape nor a click beside it closes it.
    rig.key(rig.window, "Escape")
    rig.click_at(wx + 4, wy + area[1] + area[3] // 2)
    time.sleep(1)
    r.check("neither Escape nor a click outside closes it",
            lost_dialog(rig.tree()) is not None and rig.path() == "/vnc", rig.path())
    rig.click(dialog_button(lost_dialog, "Kapat"))
    r.check("'Kapat' leads back to the start page", rig.wait(lambda: rig.path() == "/", 10), rig.path())


# The lost-link dialog's opaque surface where no blur is drawn: the tint of
# the theme's dialog over the dashboard's background (white at 45 % over
# #F2F4F6; white at 7 % over #18191A).
SOLID_DIALOG = {"LUX": (248, 249, 250), "TENEBRIS": (40, 41, 42)}


def dialog_body_pixels(t, dialog, shot):
    """The pixels (x, y, colour) of the lost dialog's body that nothing of
    its own paints: its box from below the header and the glow of the
    header's icon tile, less the rounded corners, the heading and the button
    with its shadow."""
    d = in_window(t, dialog.rect)
    title = t.find(role="paragraph", within=dialog, where=lambda n: n.text.strip() == "Cihaz Bağlantı Durum Ekranı") \
        or t.find(within=dialog, where=lambda n: n.name == "Cihaz Bağlantı Durum Ekranı")
    own = [in_window(t, n.rect) for n in (t.find(role="heading", name="Bağlantı Kesildi", within=dialog),
                                           dialog_button(lambda _: dialog, "Kapat")(t)) if n]
    top = in_window(t, title.rect)[1] + in_window(t, title.rect)[3] + 72 if title else d[1] + 130
    masked = lambda x, y: any(o[0] - 6 <= x < o[0] + o[2] + 6 and o[1] - 6 <= y < o[1] + o[3] + 12 for o in own)  # noqa: E731
    return [(x, y, shot.pixel(x, y)) for y in range(int(top), int(d[1] + d[3] - 10), 2)
            for x in range(int(d[0] + 10), int(d[0] + d[2] - 10), 2) if not masked(x, y)], len(own)


def check_opaque_dialog(r, t, dialog, shot, theme):
    """Where no blur is drawn: the lost dialog's body is one colour, its
    theme's opaque glass, so nothing of the page's card under it shows."""
    pixels, own = dialog_body_pixels(t, dialog, shot)
    counts = {}
    for _, _, p in pixels:
        counts[p] = counts.get(p, 0) + 1
    colour, most = max(counts.items(), key=lambda kv: kv[1]) if counts else (None, 0)
    off = [(x, y) for x, y, p in pixels if p != colour]
    others = sorted(counts.items(), key=lambda kv: -kv[1])[1:6]
    if off:
        others.append(("at x", min(x for x, _ in off), max(x for x, _ in off),
                       "y", min(y for _, y in off), max(y for _, y in off)))
    r.check(f"{theme}: nothing of the card behind shows through the dialog ({len(pixels)} pixels, one colour)",
            own == 2 and len(pixels) > 20000 and most == len(pixels), f"{colour} x {most}, then {others}")
    want = SOLID_DIALOG.get(theme)
    r.check(f"{theme}: the dialog's body is its glass colour, opaque ({want})",
            colour and want and max(abs(a - b) for a, b in zip(colour, want)) <= 2, repr(colour))


def renders_without_compositing(rig, r):
    """Whether the application said that it paints without compositing (no backdrop blur drawn)."""
    mode = rig.app_lines.wait_for(lambda l: "rendering: " in l, 10)
    r.check("the application says how it renders", mode is not None)
    print(f"window: {mode}", flush=True)
    return bool(mode and "rendering: software" in mode)


def lost_case(rig, r):
    without_compositing = renders_without_compositing(rig, r)
    themes = []
    for round_ in range(2):
        if round_ == 1:
            # Back on the start page: its own theme switch.
            before = getattr(theme_switch(rig.tree()), "name", None)
            rig.click(theme_switch)
            rig.wait_ui(lambda t: (lambda s: s and s.name != before)(theme_switch(t)), 20)
            rig.xdo("mousemove", "--sync", 1, 1)
        theme = getattr(theme_switch(rig.tree()), "name", None)
        themes.append(theme)
        open_device_page(rig, r)
        rig.click(machine_row)
        r.check(f"{theme}: picking the machine opens the dashboard", rig.wait(lambda: rig.path() == "/dashboard", 20),
                rig.path())
        dialog = rig.wait_ui(lost_dialog, 30)
        r.check(f"{theme}: the failed screen link opens the connection-lost dialog", dialog is not None,
                rig.tree().dump() if not dialog else "")
        if not dialog:
            return
        time.sleep(0.6)  # the dialog's and the backdrop's fade settle before the picture
        t = rig.tree()
        dialog = lost_dialog(t)
        shot = rig.grab()
        if not shot:
            r.check(f"{theme}: a screenshot of the lost connection", False)
            return
        print(f"artefact {rig.save(shot, f'lost-{theme}.png')}", flush=True)
        if without_compositing:
            check_opaque_dialog(r, t, dialog, shot, theme)
        rig.click(dialog_button(lost_dialog, "Kapat"))
        r.check(f"{theme}: 'Kapat' leads back to the start page", rig.wait(lambda: rig.path() == "/", 10), rig.path())
    r.check("both themes were seen", len(set(themes)) == 2 and None not in themes, repr(themes))


LEGACY_SERIAL = "8754029901086E21"  # on the device page's legacy list
LEGACY_W, LEGACY_H, LEGACY_FPS = 360, 640, 30
# The screen area's colours: its background and the canvas's outline.
SCREEN_AREA, CANVAS_OUTLINE = (13, 13, 26), (74, 74, 138)


def decoded_frames(path, w, h):
    """The stream's pictures as rgb24, decoded by ffmpeg."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=60, check=True).stdout
    size = w * h * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def bar_points(frames, w, h):
    """Device pixels inside testsrc2's colour bars: a saturated colour, the
    same in every picture and in a 7 x 7 block around it (the window scales
    the picture, so edges and moving parts are left out)."""
    def px(f, x, y):
        i = (y * w + x) * 3
        return tuple(f[i:i + 3])

    def near(a, b, tol):
        return max(abs(u - v) for u, v in zip(a, b)) <= tol
    out = []
    for y in range(6, h - 6, 12):
        for x in range(6, w - 6, 6):
            c = px(frames[0], x, y)
            if not all(v < 24 or v > 230 for v in c) or c == (0, 0, 0) or c == (255, 255, 255):
                continue
            if all(near(px(f, x + dx, y + dy), c, 12) for f in frames[::5] for dx in (-3, 0, 3) for dy in (-3, 0, 3)):
                out.append((x, y, c))
    return out


def control_messages(rig):
    """The mirroring server's control messages so far, as bytes."""
    return [bytes.fromhex(l.split()[1]) for l in rig.sim_lines.drain() if l.startswith("CONTROL ")]


def touch_fields(m):
    """(action, x, y, screen width, screen height) of an inject-touch message."""
    return (m[1], int.from_bytes(m[10:14], "big", signed=True), int.from_bytes(m[14:18], "big", signed=True),
            int.from_bytes(m[18:20], "big"), int.from_bytes(m[20:22], "big"))


def fitted_canvas(area, w, h):
    """Where the screen area puts a w x h device's canvas: the device's aspect
    fitted into the area below the app bar in whole pixels, centred
    (window-relative, fractional as the page lays it out)."""
    ax, ay, aw, ah = area[0], area[1] + UNDER_APP_BAR, area[2], area[3] - UNDER_APP_BAR
    aspect = w / h
    fw = math.floor(min(aw, ah * aspect))
    fh = math.floor(fw / aspect)
    return [ax + (aw - fw) / 2, ay + (ah - fh) / 2, fw, fh]


def picture_span(shot, y, x0, x1):
    """(first, last) column of the picture inside the canvas's outline on row
    y between x0 and x1, or None when there is no outline there: no canvas."""
    xs = [x for x in range(max(0, x0), min(shot.w, x1)) if shot.pixel(x, y) == CANVAS_OUTLINE]
    ends = [x for x in xs if x + 1 not in xs]
    starts = [x for x in xs if x - 1 not in xs]
    if len(ends) < 2 or shot.pixel(ends[0] + 1, y) == SCREEN_AREA:
        return None
    return ends[0] + 1, starts[-1] - 1


def remote_screen(rig, area):
    """What the remote screen page shows: ("connected", first, last, shot)
    while it has its canvas (the picture's columns on a screenshot),
    ("state", text) for its state card or the lost-link dialog, None before
    either."""
    t = rig.tree()
    dialog = lost_dialog(t)
    if dialog:
        return "state", t.text_of(dialog)
    main = t.find(role="landmark", tag="main")
    said = t.text_of(main) if main else ""
    if said:
        return "state", said
    shot = rig.grab()
    span = shot and picture_span(shot, int(area[1] + area[3] * 0.6), int(area[0]), int(area[0] + area[2]))
    return ("connected", *span, shot) if span else None


def settled(rig, area):
    """remote_screen() once the page no longer says it is connecting."""
    s = remote_screen(rig, area)
    return s if s and (s[0] == "connected" or "Cihaza bağlanılıyor" not in s[1]) else None


def legacy_case(rig, r):
    open_device_page(rig, r)
    rig.click(machine_row)
    r.check("picking a machine on the legacy list opens the dashboard",
            rig.wait(lambda: rig.path() == "/dashboard", 20), rig.path())
    area = rig.wait_ui(main_rect, 10)
    if not area:
        r.check("the dashboard has its main area", False, rig.tree().dump())
        return
    rect = fitted_canvas(area, LEGACY_W, LEGACY_H)
    # The page has a canvas (outlined in the screen area) only while connected;
    # otherwise a card says what it is doing, or the lost-link dialog shows.
    seen = rig.wait(lambda: settled(rig, area), 30, every=0.3)
    r.check("its remote screen page connects to the mirroring server", seen and seen[0] == "connected",
            repr(seen[:3] if seen else seen))
    # The launcher is counted before its control connection arrives.
    links = rig.sim_lines.wait_for(lambda l: l.startswith("MIRROR ") and not l.endswith(" 0"), 5)
    r.check("over one launcher and one control connection", links == "MIRROR 1 1", repr(links))
    if not seen or seen[0] != "connected":
        return
    # Its top edge is under the floating app bar and its bottom edge at the
    # window's, so its width on screen tells the fit: a stretched canvas
    # would fill the area's width, a squashed one leave the area's
    # background above or below it.
    first, last, shot = seen[1:]
    t = rig.tree()
    bar = t.find(role="landmark", tag="header")
    below = sum(in_window(t, bar.rect)[1::2]) + 2 if bar else 0
    middle = (first + last) // 2
    column = [shot.pixel(middle, y) for y in range(max(below, int(rect[1])), min(shot.h, area[1] + area[3]))]
    gaps = sum(p in (SCREEN_AREA, CANVAS_OUTLINE) for p in column)
    r.check(f"the canvas keeps the device's aspect: {rect[2]} px wide (fitted to the area's height), the full height",
            abs(first - rect[0]) <= 1 and abs(last + 1 - first - rect[2]) <= 1 and gaps == 0,
            f"picture at x {first}..{last} on screen, {gaps} background pixels in its column; laid out at {rect}")

    points = bar_points(decoded_frames(os.path.join(rig.work, "app-e2e-screen.h264"), LEGACY_W, LEGACY_H),
                        LEGACY_W, LEGACY_H)
    colours = {tuple(v > 128 for v in c) for _, _, c in points}
    r.check("the test pattern has its colour bars", len(points) >= 100 and len(colours) >= 5,
            f"{len(points)} points, bar colours {sorted(colours)}")
    sx, sy = rect[2] / LEGACY_W, rect[3] / LEGACY_H
    points = [(x, y, c) for x, y, c in points if rect[1] + (y + 0.5) * sy >= below]
    seen = [None, points]

    def bars():
        shot = rig.grab()
        if not shot:
            return None
        bad = [(x, y, c, shot.pixel(int(rect[0] + (x + 0.5) * sx), int(rect[1] + (y + 0.5) * sy)))
               for x, y, c in points]
        # Each channel on the side of its bar colour (the web view's YUV to
        # RGB matrix may differ from ffmpeg's by some 50 levels).
        bad = [b for b in bad if any((v < 160) if u > 128 else (v > 90) for u, v in zip(b[2], b[3]))]
        seen[:] = [shot, bad]
        return shot if not bad else None
    rig.wait(bars, 20, every=0.5)
    shot, bad = seen
    if shot:
        print(f"artefact {rig.save(shot, 'legacy.png')}", flush=True)
    r.check(f"a screenshot shows testsrc2's colour bars ({len(points)} pixels, {len(colours)} colours)",
            shot is not None and not bad, repr(bad[:4]))

    # A click: touch down, then up, at the device pixel under the pointer
    # (the page rounds halves up).
    cx, cy = int(rect[0] + rect[2] * 0.3), int(rect[1] + rect[3] * 0.6)
    want = (math.floor((cx - rect[0]) * LEGACY_W / rect[2] + 0.5),
            math.floor((cy - rect[1]) * LEGACY_H / rect[3] + 0.5))
    before = len(control_messages(rig))
    wx, wy = rig.window_origin()
    rig.click_at(wx + cx, wy + cy)

    def touches():
        got = [touch_fields(m) for m in control_messages(rig)[before:] if m[0] == 2]
        return got if any(t[0] == 1 for t in got) else None
    touches = rig.wait(touches, 10)
    r.check(f"a click arrives as touch down, then up, at device pixel {want}",
            touches and touches[0] == (0, *want, LEGACY_W, LEGACY_H) and touches[-1] == (1, *want, LEGACY_W, LEGACY_H),
            repr(touches))

    # A key on the canvas (focused by the click): the keyboard was created
    # when the session began, the key comes as its input reports.
    rig.key(rig.window, "a")

    def reports():
        got = [m for m in control_messages(rig) if m[0] == 13]
        return got if len(got) >= 2 else None
    reports = rig.wait(reports, 10)
    msgs = control_messages(rig)
    first_create = next((i for i, m in enumerate(msgs) if m[0] == 12), None)
    first_input = next((i for i, m in enumerate(msgs) if m[0] == 13), None)
    r.check("the session created the UHID keyboard (74 bytes) before any input",
            first_create is not None and len(msgs[first_create]) == 74 and
            (first_input is None or first_create < first_input), repr([m[:1].hex() for m in msgs]))
    press = bytes.fromhex("0d" "0001" "0008" "0000" "04" "0000000000")
    release = bytes.fromhex("0d" "0001" "0008" "0000000000000000")
    r.check("a key press arrives as UHID input: 'a' down, then all keys up",
            reports and reports[0] == press and reports[-1] == release, repr([m.hex() for m in reports or []]))

    # The controller drops the launcher connection: the page connects again.
    rig.sim.stdin.write("close-launchers\n")
    rig.sim.stdin.flush()
    closed = time.monotonic()
    again = rig.sim_lines.wait_for(lambda l: l == "MIRROR 2 2", 5)
    took = time.monotonic() - closed
    r.check("a closed launcher connection brings a new session within about 1 s", again and took < 1.5,
            f"{again!r} after {took:.2f} s")
    creates = rig.wait(lambda: len([m for m in control_messages(rig) if m[0] == 12]) >= 2, 10)
    r.check("whose control connection carries a new UHID create", creates)
    now = rig.wait(lambda: settled(rig, area), 10, every=0.3)
    r.check("and the page shows its canvas again, with no lost-link dialog", now and now[0] == "connected",
            repr(now[:3] if now else now))
    print(f"reconnect took {took:.2f} s", flush=True)
    violations = [l for l in rig.sim_lines.drain() if l.startswith("VIOLATION")]
    r.check("the simulated machine saw no protocol violation", not violations, repr(violations[:5]))


UPLOADING = "Dosya Yükleniyor"  # the progress dialog's title
FIRST_FRAME = "Lütfen Bekleyiniz. Cihaza bağlanılıyor..."
LAMPS = {"PUMP": (59, 130, 246), "MO": (34, 197, 94), "PA": (245, 158, 11), "RED": (239, 68, 68)}  # on: lit dots


def toasted(rig, text):
    """Whether a toast said `text` (a reading may add its time bar's value)."""
    return any(re.sub(r" \d+(\.\d+)?$", "", t) == text for t in rig.toasts())


def upload_button(t):
    """The app bar's 'Dosya Yükle' (its icon lends the name a zero-width space)."""
    return t.find(role="push button", where=lambda n: n.name.replace("\u200b", "").strip() == "Dosya Yükle"
                  and "enabled" in n.states)


def theme_switch(t):
    """The app bar's theme switch, named after the theme shown."""
    return t.find(role="combo box", where=lambda n: n.name in ("LUX", "TENEBRIS"))


def screen_area(t):
    """The page's main landmark, the machine's screen (its canvas has no node of its own)."""
    return t.find(role="landmark", tag="main")


def app_bar(t):
    """The banner landmark with the logo."""
    return t.find(role="landmark", where=lambda n: t.find(role="image", name="QUELT", within=n) is not None)


def screen_texts(t):
    main = screen_area(t)
    return [n.text.strip() for n in t.under(main) if n.text.strip() and n is not main] if main else None


def paragraph_after(t, label):
    """The text right after the paragraph `label` (a value under its name)."""
    p = t.find(role="paragraph", text=label)
    if not p:
        return None
    later = [n for n in t.nodes[p.index + 1:] if n.role == "paragraph" and n.text.strip()]
    return later[0].text.strip() if later else None


def saturated(colours):
    """Which of the six saturated hues (red ... magenta) a set of 5-bit colours holds."""
    return {tuple(c > 15 for c in rgb) for rgb in colours if max(rgb) - min(rgb) >= 16 and max(rgb) >= 24}


def painted_shot(rig):
    """A screenshot once the screen area shows the machine's picture (testsrc2's
    bars: five or more saturated hues, many colours; the waiting overlay is
    dark with grey text), or the last one taken."""
    t = rig.tree()
    main, header = screen_area(t), app_bar(t)
    ox, oy = rig.window_origin()
    if not main or not header:
        return None, 0, 0, None
    top = header.rect[1] + header.rect[3]
    rect = (main.rect[0] - ox, top - oy, main.rect[2], main.rect[1] + main.rect[3] - top)
    last = [None, set()]

    def take():
        shot = rig.grab()
        if not shot:
            return None
        colours = shot.region_colours(rect[0] + 4, rect[1] + 4, rect[2] - 8, rect[3] - 8)
        last[:] = [shot, colours]
        return shot if len(colours) >= 24 and len(saturated(colours)) >= 5 else None
    rig.wait(take, 20, every=0.5)
    return last[0], len(last[1]), len(saturated(last[1])), rect


class UploadWatch:
    """The upload progress dialog as the tree shows it, read on a thread and a
    reader of its own as fast as a reading goes (the percentages move on
    within a second): whether it was shown, its percentages in order and
    the file names it gave."""

    def __init__(self, rig):
        self.shown, self.percents, self.names, self.open = False, [], [], False
        self.readings = 0
        self._watch = TreeWatch(rig.env, self._seen)

    def _seen(self, t):
        dialog = t.find(role="dialog", where=lambda n: any(m.text.strip() == UPLOADING for m in t.under(n)))
        self.open = dialog is not None
        self.readings += 1
        if not dialog:
            return
        self.shown = True
        for n in t.under(dialog):
            text = n.text.replace("\ufffc", "").strip()
            if not text or text == UPLOADING:
                continue
            if re.fullmatch(r"\d+%", text):
                if not self.percents or self.percents[-1] != text:
                    self.percents.append(text)
            elif n.role == "paragraph" and text not in self.names:
                self.names.append(text)

    def close(self):
        self._watch.close()

    def __repr__(self):
        return dumps({"shown": self.shown, "percents": self.percents, "names": self.names, "readings": self.readings})


def dashboard_case(rig, r):
    open_device_page(rig, r)
    rig.click(machine_row)
    r.check("picking the machine opens the dashboard", rig.wait(lambda: rig.path() == "/dashboard", 20), rig.path())

    # Every state but a connected screen with its first picture shows a card
    # or an overlay with text; the picture itself has no text at all.
    hello = rig.sim_lines.wait_for(lambda l: l.startswith("HELLO "), 30)
    seen = []

    def settled(t):
        texts = screen_texts(t)
        if texts is not None and (not seen or seen[-1] != texts):
            seen.append(texts)
        return texts == []
    settled = rig.wait_ui(settled, 30)
    r.check("the screen stream connects: the machine hears the Hello, the page shows the screen view",
            hello and (settled or [FIRST_FRAME] in seen), f"{hello!r} {dumps(seen)}")
    r.check("the first picture arrives: the waiting overlay is gone", settled, dumps(seen[-1:]))

    t = rig.wait_ui(lambda t: t if paragraph_after(t, "OPTIK") == "43.7°" and paragraph_after(t, "TEC") == "26.8°"
                    else None, 30) or rig.tree()
    r.check("the laser status bar shows the laser source's temperatures", paragraph_after(t, "OPTIK") == "43.7°"
            and paragraph_after(t, "TEC") == "26.8°", dumps([paragraph_after(t, "OPTIK"), paragraph_after(t, "TEC")]))
    # A lit lamp is a dot of its colour; an unlit one a ring with the bar behind.
    shot, (ox, oy), lit = rig.grab(), rig.window_origin(), {}
    for label, colour in LAMPS.items():
        name = t.find(role="paragraph", text=label)
        dot = t.nodes[name.index - 1] if name else None
        if shot and dot and dot.role == "section":
            x, y = dot.centre
            lit[label] = shot.pixel(x - ox, y - oy)
    r.check("and its lamps (pump, MO, PA, red on)",
            len(lit) == 4 and all(max(abs(a - b) for a, b in zip(lit[k], LAMPS[k])) <= 24 for k in LAMPS), dumps(lit))

    # Both themes, the second by the app bar's switch.
    first = getattr(theme_switch(rig.tree()), "name", None)
    shots = {}
    for theme in (first, None):
        if theme is None:
            rig.click(theme_switch)
            theme = rig.wait_ui(lambda t: (lambda s: s.name if s and s.name != first else None)(theme_switch(t)), 20)
            r.check("the app bar's switch changes the theme", theme is not None, repr(theme))
            if theme is None:
                break
            rig.xdo("mousemove", "--sync", 1, 1)  # no hover on the switch in the picture
            time.sleep(0.5)  # the theme's transitions settle before the picture
        shot, colours, hues, rect = painted_shot(rig)
        r.check(f"{theme}: a screenshot of the window", shot is not None)
        if shot:
            shots[theme] = shot
            path = rig.save(shot, f"dashboard-{theme}.png")
            print(f"artefact {path}", flush=True)
            r.check(f"{theme}: the machine's screen is painted", colours >= 24 and hues >= 5,
                    f"{colours} colours, {hues} saturated hues in {rect}")
    if len(shots) == 2:
        a, b = shots.values()
        t = rig.tree()
        header = app_bar(t)
        logo = t.find(role="image", name="QUELT", within=header)
        ox, oy = rig.window_origin()
        # Above the logo, in the toolbar's own background.
        x, y = int(header.rect[0] + header.rect[2] * 0.6) - ox, logo.rect[1] - 4 - oy
        r.check("the two themes draw the app bar differently", a.pixel(x, y) != b.pixel(x, y),
                f"{a.pixel(x, y)} / {b.pixel(x, y)} at ({x}, {y})")

    # The laser settings panel: five clicks on the logo, the access code.
    rig.click(lambda t: t.find(role="image", name="QUELT"), repeat=5)
    code = rig.wait_ui(lambda t: t.find(role="password text", name="Şifre", shown=True)
                       and t.find(role="paragraph", text="Laser Ayarları"), 20)
    r.check("five clicks on the logo open the locked settings panel", code is not None)
    rig.click(lambda t: t.find(role="password text", name="Şifre"))
    rig.type_text(rig.window, "4862")
    rig.key(rig.window, "Return")
    r.check("the built-in access code unlocks it", rig.wait_ui(button("Lazer Ayarları"), 30) is not None)
    rig.click(button("Lazer Ayarları"))

    def power(t):
        return t.find(role="entry", name="Power")
    value = rig.wait_ui(lambda t: (lambda n: n.text if n and n.text == "50" else None)(power(t)), 30)
    r.check("the settings view shows the laser's power setpoint (50 %)", value == "50",
            dumps(getattr(power(rig.tree()), "text", None)))
    rig.click(power)
    rig.key(rig.window, "ctrl+a")
    rig.type_text(rig.window, str(POWER))
    value = rig.wait_ui(lambda t: (lambda n: n.text if n and n.text == str(POWER) else None)(power(t)), 30)
    r.check("the power field takes the operator's value", value == str(POWER),
            dumps(getattr(power(rig.tree()), "text", None)))

    def set_power(t):
        """the SET button on the power field's row"""
        field = power(t)
        return field and t.find(role="push button", name="SET", where=lambda n: abs(n.centre[1] - field.centre[1]) < 12)
    rig.click(set_power)
    got = rig.sim_lines.wait_for(lambda l: l.startswith("JPT 01 "), 15)
    r.check(f"the laser source receives the power word for {POWER} %", got == f"JPT 01 {POWER_WORD}", repr(got))
    # A toast lives 3 s; with the panel open one reading of the tree can take longer.
    r.check("the page confirms it", rig.wait(lambda: toasted(rig, "Power ayarlandı"), 20), dumps(rig.toasts()))
    pwr = rig.wait_ui(lambda t: (lambda v: v if v and v.startswith(str(POWER)) else None)(paragraph_after(t, "PWR")),
                      30)
    r.check(f"the next status read shows the laser's output power as {POWER} %", pwr == f"{POWER}%",
            dumps(paragraph_after(rig.tree(), "PWR")))
    rig.click(lambda t: t.find(role="push button", name="Kapat", within=screen_area(t)))
    r.check("'Kapat' closes the panel",
            rig.wait_ui(lambda t: t.find(role="paragraph", text="Laser Ayarları") is None, 30))

    # "Dosya Yükle" through GTK's own open-file dialog.
    data = random.Random(7).randbytes(UPLOAD_SIZE)
    upload_path = os.path.join(rig.work, UPLOAD_NAME)
    with open(upload_path, "wb") as f:
        f.write(data)

    def file_dialog():
        before = set(rig.visible_windows())

        def new_window():
            now = rig.visible_windows()
            fresh = {w: n for w, n in now.items() if w not in before and w != rig.window}
            return next(iter(fresh.items()), None)
        return before, new_window

    watch = UploadWatch(rig)
    try:
        _, new_window = file_dialog()
        rig.click(upload_button)
        dialog = rig.wait(new_window, 20, every=0.2)
        role = rig.window_role(dialog[0]) if dialog else None
        r.check("'Dosya Yükle' opens GTK's own open-file dialog", role == "GtkFileChooserDialog",
                f"{dialog!r} {role!r}")
        if dialog:
            win = dialog[0]
            time.sleep(0.5)  # the chooser maps before it reads keys
            if shutil.which("import"):  # ImageMagick: a picture of the dialog, for the artefacts only
                shot = os.path.join(rig.artefacts, "file-dialog.png")
                subprocess.run(["import", "-window", win, shot], env=rig.env, capture_output=True, timeout=30)
                print(f"artefact {shot}", flush=True)
            rig.key(win, "ctrl+l")
            rig.type_text(win, upload_path)
            rig.key(win, "Return")
            header = rig.sim_lines.wait_for(lambda l: l.startswith("HEADER "), 20)
            r.check("the machine gets the upload header (image, size, name)",
                    header == f"HEADER 3 {UPLOAD_SIZE} {UPLOAD_NAME}", repr(header))
            shown = rig.wait(lambda: "100%" in watch.percents, 20)
            time.sleep(0.6)  # the ring's 300 ms transition, for the picture only
            shot = rig.grab()
            if shot:
                print(f"artefact {rig.save(shot, 'dashboard-upload.png')}", flush=True)
            upload = rig.sim_lines.wait_for(lambda l: l.startswith("UPLOAD "), 20)
            want = f"UPLOAD {UPLOAD_SIZE} {fnv1a64(data):x} {UPLOAD_SIZE}"
            r.check("the machine receives the file's bytes, all of them", upload == want,
                    f"{upload!r}, expected {want!r}")
            ordered = [int(p[:-1]) for p in watch.percents] == sorted(int(p[:-1]) for p in watch.percents)
            r.check("the page shows the progress dialog up to 100 % with the file's name, never going back",
                    shown and ordered and UPLOAD_NAME in watch.names, repr(watch))
            r.check("the upload ends with its toast",
                    rig.wait(lambda: toasted(rig, "Dosya başarıyla yüklendi."), 20), dumps(rig.toasts()))
            r.check("and the progress dialog closes", rig.wait(lambda: not watch.open, 10), repr(watch))
            r.check("the file dialog is gone", rig.wait(lambda: dialog[0] not in rig.visible_windows(), 10))
    finally:
        watch.close()

    # Dismissed: Escape in the dialog.
    watch = UploadWatch(rig)
    try:
        _, new_window = file_dialog()
        rig.click(upload_button)
        dialog = rig.wait(new_window, 20, every=0.2)
        # What the page and the display showed, should it not open.
        r.check("the dialog opens again", dialog is not None,
                "" if dialog else dumps({"toasts": rig.toasts(), "windows": rig.visible_windows(),
                                         "button": bool(rig.wait_ui(upload_button, 1)), "path": rig.path()}))
        if dialog:
            time.sleep(0.5)
            rig.key(dialog[0], "Escape")
            r.check("Escape dismisses it and the page says 'Dosya Seçilmedi'",
                    rig.wait(lambda: toasted(rig, "Dosya Seçilmedi"), 20), dumps(rig.toasts()))
            # The button is enabled again once the command has returned; the
            # watch must have read the page since.
            rig.wait_ui(upload_button, 20)
            since = watch.readings
            r.check("no progress dialog for a dismissed choice",
                    rig.wait(lambda: watch.readings >= since + 2, 30) and not watch.shown, repr(watch))
            headers = [l for l in rig.sim_lines.drain() if l.startswith("HEADER ")]
            r.check("and nothing more reaches the machine", len(headers) == 1, repr(headers))
    finally:
        watch.close()

    loss = [l for l in rig.sim_lines.drain() if l.startswith("LOSS ")]
    print("screen stream: " + (loss[-1] if loss else "no loss reported by the application"), flush=True)
    violations = [l for l in rig.sim_lines.drain() if l.startswith("VIOLATION")]
    r.check("the simulated machine saw no protocol violation", not violations, repr(violations[:5]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", choices=["device", "dashboard", "wifi", "vnc", "lost", "legacy"], required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--grab", required=True)
    ap.add_argument("--artefacts")
    ap.add_argument("--wifi-pass", default="")
    ap.add_argument("--vnc-server")
    args = ap.parse_args()
    args.exe, args.sim, args.grab = (os.path.abspath(p) for p in (args.exe, args.sim, args.grab))

    serial = {"vnc": VNC_SERIAL, "legacy": LEGACY_SERIAL}.get(args.case, SERIAL)
    sim_args = ["--name", NAME, "--serial", serial, "--lan", LAN]
    if args.case == "dashboard":
        sim_args += ["--screen", "--width", "1280", "--height", "800", "--fps", "30", "--seconds", "3",
                     "--laser", "--optical-raw", str(OPTICAL_RAW), "--tec-raw", str(TEC_RAW), "--power", "50",
                     "--data-close-delay-ms", "2500"]
    if args.case == "legacy":
        sim_args += ["--mirror", "--width", str(LEGACY_W), "--height", str(LEGACY_H), "--fps", str(LEGACY_FPS),
                     "--seconds", "3", "--laser"]
    tools = {"dashboard": ("ffmpeg", "xprop"), "legacy": ("ffmpeg",)}.get(args.case, ())
    cases = {"device": device_case, "dashboard": dashboard_case, "wifi": lambda rig, r: wifi_case(rig, r, args.wifi_pass),
             "vnc": lambda rig, r: vnc_case(rig, r, os.path.abspath(args.vnc_server)), "lost": lost_case,
             "legacy": legacy_case}
    return run_case(args, sim_args, tools, cases[args.case])


if __name__ == "__main__":
    sys.exit(main())
