#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QVL_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
# The built-in update feed and key, even in a tree the test command
# configured with its own.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -UQVL_UPDATER_ENDPOINT -UQVL_UPDATER_PUBKEY -DQVL_WEB_TEST_PAGES=OFF
ninja -C "$build" quelt-vantrel-laser

if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "[run] no display: set DISPLAY (or run inside a desktop session) to see the window" >&2
  exit 1
fi
exec "$build/src/quelt-vantrel-laser"
