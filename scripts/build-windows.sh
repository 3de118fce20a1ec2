#!/usr/bin/env bash
# Cross-builds everything that has no window for 64-bit Windows (mingw-w64,
# posix threads) and runs its unit tests under wine through ctest.
#
#   scripts/build-windows.sh [ctest args]   configure, build, test
#   QVL_WIN_BUILD_DIR=dir               build tree (default: build-win)
#   QVL_JOBS=n                          parallel build and test jobs (default: nproc)
#
# Needs the Debian packages cmake ninja-build mingw-w64
# g++-mingw-w64-x86-64-posix wine wine64 googletest libasio-dev
# nlohmann-json3-dev.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QVL_WIN_BUILD_DIR:-$root/build-win}
jobs=${QVL_JOBS:-$(nproc)}

missing=()
for tool in cmake ninja x86_64-w64-mingw32-g++-posix wineboot wineserver; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || missing+=(wine64)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(/usr/src/googletest)
if ((${#missing[@]})); then
  echo "build-windows: missing ${missing[*]}" >&2
  exit 1
fi

started=$SECONDS
stamp() { printf '[build-windows] %s (%ds)\n' "$1" $((SECONDS - started)); }

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQVL_WERROR=ON \
  -DQVL_WITH_GUI=OFF \
  -DQVL_WITH_WEB=OFF \
  -DQVL_WITH_BENCH=OFF \
  -DQVL_WITH_FUZZ=OFF
stamp configured

# -k 0: one run shows every target that fails, not just the first. The
# tests of what did build still run, and the script fails either way.
build_status=0
ninja -C "$build" -j "$jobs" -k 0 || build_status=$?
if ((build_status)); then
  stamp "BUILD FAILED (see above); testing what was built"
else
  stamp built
fi

# The prefix lives in the build tree; the toolchain points the tests at it.
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [[ ! -f $WINEPREFIX/.qvl-ready ]]; then
  rm -rf "$WINEPREFIX"
  # wine64 alone has no 32-bit loader; wineboot's complaint about syswow64
  # is expected and harmless. The product runs on Windows 10 and later, and
  # a new prefix says Windows 7.
  { wineboot -i && wineserver -w && "$wine" winecfg -v win10 && wineserver -w; } \
    </dev/null >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log" >&2; exit 1; }
  touch "$WINEPREFIX/.qvl-ready"
  stamp "wine prefix ready"
fi

# One wine server and one set of wine's own services for the whole run.
# This spares every test their start-up, and it matters for more than
# time: services started by a test's process inherit its stderr, and ctest
# (and gtest's discovery) would wait on that pipe until they end. So they
# are started here with no inherited output, and all go when the run ends.
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
trap 'exit 130' INT TERM
wineserver -p
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1

# The front end's suites (label "web") run on the host, not under wine, and
# the native test run has them already. The longest case takes about 25 s
# under wine on a loaded machine; a process that hangs costs two minutes,
# not five. A case whose process outlives its test now and then under wine
# (its result already printed) gets one more try. ctest's own summary is
# the last thing printed.
test_status=0
ctest --test-dir "$build" -j "$jobs" -LE '^web$' --output-on-failure --no-tests=error --timeout 120 \
  --repeat until-pass:2 "$@" \
  || test_status=$?
exit $((build_status || test_status))
