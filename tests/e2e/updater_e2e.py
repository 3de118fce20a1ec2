#!/usr/bin/env python3
"""The update dialog against the real application: the application, copied
into a temp folder, runs under Xvfb in a network namespace of its own whose
trust store (/etc/netns/<ns>/ssl, mounted over /etc/ssl by `ip netns exec`)
holds only the test CA, with a feed served on localhost:47443 inside it.

  1. The feed offers 3.0.1, whose package is a small program that records
     that it ran: "Güncelleme Mevcut", "Yeni sürüm: v3.0.1", "Güncelle",
     progress, "Güncelleme Hazır", "Yeniden Başlat", and the installed
     program runs.
  2. The same with a package whose signature does not verify: the error
     phase, and the copy is byte-identical.

Needs root, ip, Xvfb, xdotool, minisign and a build configured with the test
feed and key (scripts/test.sh); otherwise it reports itself skipped (77)."""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import NS_PREFIX, SKIP, AppRig, Results, Skip, dies_with_us, require_tools, run  # noqa: E402
from proc_lines import Lines  # noqa: E402

PORT = 47443
COMMENT = "qvl-update version=3.0.1 platform=linux-x86_64"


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


def text_of_dialog(rig):
    return rig.page.evaluate("(document.querySelector('[role=dialog]') || {}).textContent || ''")


def button(label):
    return ("[...document.querySelectorAll('[role=dialog] button')]"
            f".find(b => b.textContent.trim() === {json.dumps(label)})")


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
        f.write(f"#!/bin/sh\necho \"ran $0\" > '{marker}'\n")
    signature = sign(package, args.key)
    if not good:
        with open(package, "a") as f:
            f.write("# changed after signing\n")
    size = os.path.getsize(package)

    def www(d):
        shutil.copy(package, os.path.join(d, "package"))
        feed = {"version": "3.0.1", "notes": "Hata düzeltmeleri", "date": "2026-12-01",
                "packages": {"linux-x86_64": {"url": f"https://localhost:{PORT}/vantrel-laser/package",
                                              "size": size, "signature": signature}}}
        with open(os.path.join(d, "latest.json"), "w") as f:
            json.dump(feed, f)

    rig = UpdateRig(copy, args.server, www, work)
    try:
        rig.start()
        # Every phase the dialog shows, recorded as it changes.
        rig.page.evaluate("""(() => { window.__E2E_PHASES__ = [];
          new MutationObserver(() => { const c = document.querySelector('[role=dialog] [data-phase]');
            const p = c && c.getAttribute('data-phase'); const a = window.__E2E_PHASES__;
            if (p && a[a.length - 1] !== p) a.push(p); }).observe(document.body, {subtree: true, childList: true, attributes: true});
          return 0; })()""")
        offered = rig.wait(lambda: "Güncelleme Mevcut" in text_of_dialog(rig), 60)
        results.check(f"{name}: the dialog offers the release", offered, text_of_dialog(rig))
        results.check(f"{name}: version line", "Yeni sürüm: v3.0.1" in text_of_dialog(rig))
        if not offered:
            return
        rig.click(button("Güncelle"))
        if good:
            ready = rig.wait(lambda: "Güncelleme Hazır" in text_of_dialog(rig), 60)
            results.check(f"{name}: ready after the install", ready, text_of_dialog(rig))
            phases = rig.page.evaluate("window.__E2E_PHASES__")
            results.check(f"{name}: downloading before ready", phases[-2:] == ["downloading", "ready"], str(phases))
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
            shown = rig.wait(lambda: "Güncelleme hatası: " in text_of_dialog(rig), 60)
            results.check(f"{name}: the error phase", shown and "update signature is invalid" in text_of_dialog(rig),
                          text_of_dialog(rig))
            buttons = rig.page.evaluate("[...document.querySelectorAll('[role=dialog] button')].map(b => b.textContent)")
            results.check(f"{name}: only Kapat", buttons == ["Kapat"], str(buttons))
            with open(copy, "rb") as f:
                results.check(f"{name}: the copy is byte-identical", f.read() == before)
            results.check(f"{name}: nothing ran", not os.path.exists(marker))
    finally:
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
