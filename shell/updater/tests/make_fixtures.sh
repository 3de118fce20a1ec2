#!/usr/bin/env bash
# Throw-away keys and signed files for the verifier's tests, made in the
# build tree at build time (never committed): make_fixtures.sh <dir>
set -euo pipefail
dir=$1
rm -rf "$dir.tmp" && mkdir -p "$dir.tmp" && cd "$dir.tmp"
minisign -G -W -p key.pub -s key.sec >/dev/null
minisign -G -W -p other.pub -s other.sec >/dev/null
head -c 70000 /dev/urandom >pkg.bin
: >empty.bin
c="qvl-update version=3.0.1 platform=linux-x86_64"
minisign -S -s key.sec -m pkg.bin -x pkg.ED.minisig -t "$c" </dev/null >/dev/null
minisign -S -l -s key.sec -m pkg.bin -x pkg.Ed.minisig -t "$c" </dev/null >/dev/null
minisign -S -s other.sec -m pkg.bin -x pkg.other.minisig -t "$c" </dev/null >/dev/null
minisign -S -s key.sec -m empty.bin -x empty.ED.minisig -t "$c" </dev/null >/dev/null
minisign -S -s key.sec -m pkg.bin -x pkg.old.minisig -t "qvl-update version=3.0.0 platform=linux-x86_64" </dev/null >/dev/null
minisign -S -s key.sec -m pkg.bin -x pkg.win.minisig -t "qvl-update version=3.0.1 platform=windows-x86_64" </dev/null >/dev/null
rm -rf "$dir" && mv "$dir.tmp" "$dir"
