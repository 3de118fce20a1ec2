#!/usr/bin/env python3
"""The update dialog against the real application: the application, copied
into a temp folder, runs under Xvfb in a network namespace of its own whose
trust store (/etc/netns/<ns>/ssl, mounted over /etc/ssl by `ip netns exec`)
holds only the test CA, with a feed served on localhost:47443 inside it.

  1. The feed offers 3.0.1, whose package is a small program that records
     that it ran: "Güncelleme Mevcut", "Yeni sürüm: v3.0.1", "Güncelle",
     progress (the package is served slowly, so that "İndiriliyor... %N"
     can be read), "Güncelleme Hazır", "Yeniden Başlat", and the installed
     program runs.
  2. The same with a package whose signature does not verify: the error
     phase, and the copy is byte-identical.

The dialog is read as a screen reader reads it (the accessibility tree),
clicked with xdotool.

Needs root, ip, Xvfb, xdotool, minisign and a build configured with the test
feed and key (scripts/test.sh); otherwise it reports itself skipped (77)."""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window-rig"))
from a11y import TreeWatch  # noqa: E402
from app_harness import NS_PREFIX, SKIP, AppRig, Results, Skip, dies_with_us, require_tools, run  # noqa: E402
from proc_lines import Lines  # noqa: E402

PORT = 47443
COMMENT = "qvl-update version=3.0.1 platform=linux-x86_64"
# The package comes in 8 KiB pieces this far apart (the test server's slow
# path), so that the download lasts long enough to be seen.
PIECE_MS = 250
PACKAGE_PIECES = 8


class UpdateRig(AppRig):
    """One namespace (loopback only) with its own trust store, the feed's
    server inside it, and a copy of the application."""

    def __init__(self, exe, server, www_setup, artefacts):
        super().__init__(exe, None, None, [], artefacts)
        self.server_script = server
        self.www_setup = www_setup
        self.etc = None

    def start(self):
        try:
            self._namespace()
            self._display()
            self._server()
            self._start_app()
            self._open_page()
        except BaseException:
            self.close()
            raise

    def _namespace(self):
        self.pc = f"{NS_PREFIX}{os.getpid()}-UPD{len(os.listdir('/run/netns')) if os.path.isdir('/run/netns') else 0}"
        r = run(["ip", "netns", "add", self.pc])
        if r.returncode != 0:
            raise Skip("cannot make a network namespace: " + r.stderr.strip())
        self.namespaces.append(self.pc)
        self._ip(self.pc, "link", "set", "lo", "up")

    def _server(self):
        d = os.path.join(self.work, "server")
        os.makedirs(os.path.join(d, "www"))
        p = subprocess.Popen(dies_with_us(self.in_ns(self.pc, [sys.executable, self.server_script, d, "127.0.0.1",
                                                               str(PORT)])),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        line = Lines(p.stdout).wait_for(lambda l: l.startswith("PORT "), 60)
        if not line:
            raise RuntimeError("the feed's server did not start")
        self.www_setup(os.path.join(d, "www"))
        # The namespace's trust store: the test CA only.
        self.etc = f"/etc/netns/{self.pc}"
        os.makedirs(os.path.join(self.etc, "ssl", "certs"))
        shutil.copy(os.path.join(d, "ca.pem"), os.path.join(self.etc, "ssl", "certs", "ca-certificates.crt"))

    def close(self):
        super().close()
        if self.etc:
            shutil.rmtree(self.etc, ignore_errors=True)
            self.etc = None


def sign(path, secret):
    subprocess.run(["minisign", "-S", "-s", secret, "-m", path, "-t", COMMENT], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def update_dialog(t):
    return t.find(role="dialog", shown=True)


def text_of_dialog(rig):
    t = rig.tree()
    d = update_dialog(t)
    return t.text_of(d) if d else ""


def dialog_says(rig, *parts, timeout=10):
    """(True, text) once the dialog's text holds every part, else (False,
    the last text read): one reading may catch the page mid-change."""
    last = [""]

    def holds():
        last[0] = text_of_dialog(rig)
        return all(p in last[0] for p in parts)
    return bool(rig.wait(holds, timeout)), last[0]


def label(n):
    """A button's name as read, without the zero-width space before an icon."""
    return n.name.replace("\u200b", "").strip()


def button(name):
    def find(t):
        d = update_dialog(t)
        return d and t.find(role="push button", within=d, where=lambda n: label(n) == name)
    find.__doc__ = f"the dialog's button {name!r}"
    return find


class DialogTexts:
    """Every text the dialog shows, read on a thread of its own as fast as the
    tree can be read (a phase may last less than a second)."""

    def __init__(self, env):
        self.texts = []
        self._watch = TreeWatch(env, self._seen, every=0.02)

    def _seen(self, t):
        d = update_dialog(t)
        # A reading made while the dialog changed holds nodes that went away.
        if not d or any(n.role == "gone" for n in t.under(d)):
            return
        text = t.text_of(d)
        if text and (not self.texts or self.texts[-1] != text):
            self.texts.append(text)

    def close(self):
        self._watch.close()


def phases(texts):
    """The dialog's phases in the order its texts showed them (a reading may
    catch the page half-way through a change: the title tells the phase)."""
    out = []
    for s in texts:
        p = ("ready" if "Güncelleme Hazır" in s else "error" if "Güncelleme hatası" in s
             else "downloading" if "İndiriliyor" in s else "available" if "Yeni sürüm" in s else None)
        if p and (not out or out[-1] != p):
            out.append(p)
    return out


def downloads(texts):
    """The percentages the dialog's "İndiriliyor... %N" showed, in order."""
    return [int(m.group(1)) for m in (re.search(r"İndiriliyor\.\.\. %(\d+)", s) for s in texts) if m]


def one_run(args, results, name, good):
    work = os.path.join(args.artefacts, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The copy the updater replaces, in a folder of its own.
    app_dir = os.path.join(work, "app")
    os.makedirs(app_dir)
    copy = os.path.join(app_dir, "quelt-vantrel-laser")
    shutil.copy2(args.exe, copy)
    with open(copy, "rb") as f:
        before = f.read()
    marker = os.path.join(work, "installed-ran")
    package = os.path.join(work, "package")
    with open(package, "w") as f:
        f.write(f"#!/bin/sh\necho \"ran $0\" > '{marker}'\nexit 0\n")
        f.write(("#" * 63 + "\n") * (PACKAGE_PIECES * 8192 // 64))
    signature = sign(package, args.key)
    if not good:
        with open(package, "a") as f:
            f.write("# changed after signing\n")
    size = os.path.getsize(package)

    def www(d):
        shutil.copy(package, os.path.join(d, "package"))
        feed = {"version": "3.0.1", "notes": "Hata düzeltmeleri", "date": "2026-12-01",
                "packages": {"linux-x86_64": {"url": f"https://localhost:{PORT}/slow/{PIECE_MS}/package",
                                              "size": size, "signature": signature}}}
        with open(os.path.join(d, "latest.json"), "w") as f:
            json.dump(feed, f)

    rig = UpdateRig(copy, args.server, www, work)
    seen = None
    try:
        rig.start()
        seen = DialogTexts(rig.env)
        offered, text = dialog_says(rig, "Güncelleme Mevcut", timeout=60)
        results.check(f"{name}: the dialog offers the release", offered, text)
        results.check(f"{name}: version line and notes", *dialog_says(rig, "Yeni sürüm: v3.0.1", "Hata düzeltmeleri"))
        if not offered:
            return
        # The watch's own reader is up once it has seen the offer.
        rig.wait(lambda: "available" in phases(seen.texts), 20)
        rig.click(button("Güncelle"))
        if good:
            results.check(f"{name}: ready after the install", *dialog_says(rig, "Güncelleme Hazır", timeout=60))
            rig.wait(lambda: "ready" in phases(seen.texts), 10)
            texts = list(seen.texts)
            percents = downloads(texts)
            results.check(f"{name}: downloading, its percentage climbing, then ready",
                          phases(texts)[-3:] == ["available", "downloading", "ready"]
                          and len(set(percents)) >= 2 and percents == sorted(percents),
                          f"{phases(texts)} {percents} {json.dumps(texts, ensure_ascii=False)}")
            results.check(f"{name}: the ready text",
                          *dialog_says(rig, "Güncelleme kuruldu. Uygulamayı yeniden başlatın."))
            with open(copy, "rb") as f:
                results.check(f"{name}: the copy is the package", f.read() == open(package, "rb").read())
            rig.click(button("Yeniden Başlat"))
            ended = rig.wait(lambda: rig.app.poll() is not None, 30)
            results.check(f"{name}: the application ended", ended is not None and rig.app.poll() == 0,
                          f"exit {rig.app.poll()}")
            ran = rig.wait(lambda: os.path.exists(marker), 30)
            results.check(f"{name}: the installed program ran", ran)
            if ran:
                results.check(f"{name}: started from the recorded path",
                              open(marker).read().strip() == f"ran {copy}", open(marker).read().strip())
        else:
            shown, text = dialog_says(rig, "Güncelleme hatası: update signature is invalid", timeout=60)
            results.check(f"{name}: the error phase", shown, text)
            rig.wait(lambda: "error" in phases(seen.texts), 10)
            results.check(f"{name}: after the download", phases(seen.texts)[-3:] == ["available", "downloading", "error"],
                          str(phases(seen.texts)))
            buttons = [None]

            def only_kapat():
                t = rig.tree()
                d = update_dialog(t)
                buttons[0] = [label(b) for b in t.find_all(role="push button", within=d)] if d else None
                return buttons[0] == ["Kapat"]
            results.check(f"{name}: only Kapat", rig.wait(only_kapat, 5), str(buttons[0]))
            with open(copy, "rb") as f:
                results.check(f"{name}: the copy is byte-identical", f.read() == before)
            results.check(f"{name}: nothing ran", not os.path.exists(marker))
    finally:
        if seen:
            seen.close()
        rig.close()
        results.check(f"{name}: namespace removed", not rig.namespaces_left())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--key", required=True, help="the test build's minisign secret key")
    ap.add_argument("--artefacts", required=True)
    args = ap.parse_args()
    try:
        require_tools("minisign", "openssl")
        if not os.path.exists(args.key):
            raise Skip("the build has no test update key (configure it as scripts/test.sh does)")
    except Skip as e:
        print("SKIP", e)
        return SKIP
    results = Results()
    try:
        one_run(args, results, "verified", True)
        one_run(args, results, "bad-signature", False)
    except Skip as e:
        print("SKIP", e)
        return SKIP
    results.summary()
    return 0 if results.ok() else 1


if __name__ == "__main__":
    sys.exit(main())
