#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# native tree (GoogleTest, Vitest and Playwright under CTest, the end-to-end
# tests under Xvfb) and the Windows cross-build under wine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QVL_BUILD_DIR:-$root/build}
jobs=${QVL_JOBS:-$(nproc)}

bash "$root/scripts/install-deps.sh"

started=$SECONDS
# The test build's updater: a feed on this machine that nothing serves
# unless a test does (no DNS), and a throw-away key made in the build tree.
mkdir -p "$build/updater-key"
if [[ ! -f $build/updater-key/test.pub ]]; then
  minisign -G -W -p "$build/updater-key/test.pub" -s "$build/updater-key/test.sec" >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_WERROR=ON -DQVL_WEB_TEST_PAGES=ON \
  -DQVL_UPDATER_ENDPOINT=https://localhost:47443/vantrel-laser/latest.json \
  -DQVL_UPDATER_PUBKEY="$(base64 -w0 "$build/updater-key/test.pub")"
ninja -C "$build" -j "$jobs"
echo "[test] native build done ($((SECONDS - started))s)"

status=0
# A case that fails gets one more try; the log keeps the first failure.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 || status=1
echo "[test] native tests done ($((SECONDS - started))s)"

# The Windows cross-build: everything without a window, its tests under wine.
win_started=$SECONDS
if bash "$root/scripts/build-windows.sh"; then
  echo "[test] windows cross-build: passed ($((SECONDS - win_started))s)"
else
  echo "[test] windows cross-build: FAILED ($((SECONDS - win_started))s)"
  status=1
fi
# Sanitizer trees (AddressSanitizer + UBSan, ThreadSanitizer) and the fuzz
# targets: the three trees build side by side; the two test runs go one
# after the other (tests bind fixed loopback ports), the short fuzz run
# beside the second. Any report, crash or failed case fails the run.
san_started=$SECONDS
san_jobs=$(( jobs / 3 > 0 ? jobs / 3 : 1 ))
san_logs=$build/sanitize-logs
mkdir -p "$san_logs"
san_status=0
QVL_JOBS=$san_jobs QVL_SANITIZE_BUILD_ONLY=1 bash "$root/scripts/sanitize.sh" address >"$san_logs/asan-build.log" 2>&1 & asan_build=$!
QVL_JOBS=$san_jobs QVL_SANITIZE_BUILD_ONLY=1 bash "$root/scripts/sanitize.sh" thread >"$san_logs/tsan-build.log" 2>&1 & tsan_build=$!
QVL_JOBS=$san_jobs QVL_FUZZ_BUILD_ONLY=1 bash "$root/scripts/fuzz.sh" >"$san_logs/fuzz-build.log" 2>&1 & fuzz_build=$!
for b in asan_build tsan_build fuzz_build; do
  wait "${!b}" || { echo "[test] ${b%_build} build: FAILED"; tail -20 "$san_logs/${b%_build}-build.log"; san_status=1; }
done
echo "[test] sanitizer and fuzz trees built ($((SECONDS - san_started))s)"
if ((san_status == 0)); then
  bash "$root/scripts/sanitize.sh" address >"$san_logs/asan.log" 2>&1 || san_status=1
  grep -E '^[0-9]+% tests passed|\(Failed\)|\(SEGFAULT\)|\(Timeout\)|\(Subprocess aborted\)' "$san_logs/asan.log" | sed 's/^/[test] address: /' || true
  QVL_JOBS=$(( jobs / 2 > 0 ? jobs / 2 : 1 )) bash "$root/scripts/fuzz.sh" 20 >"$san_logs/fuzz.log" 2>&1 & fuzz_run=$!
  QVL_JOBS=$(( jobs / 2 > 0 ? jobs / 2 : 1 )) bash "$root/scripts/sanitize.sh" thread >"$san_logs/tsan.log" 2>&1 || san_status=1
  grep -E '^[0-9]+% tests passed|\(Failed\)|\(SEGFAULT\)|\(Timeout\)|\(Subprocess aborted\)' "$san_logs/tsan.log" | sed 's/^/[test] thread: /' || true
  wait "$fuzz_run" || san_status=1
  sed -n '/^target /,$p' "$san_logs/fuzz.log" | sed 's/^/[test] fuzz: /'
fi
if ((san_status)); then
  echo "[test] sanitizers and fuzz: FAILED ($((SECONDS - san_started))s; logs in $san_logs)"
  status=1
else
  echo "[test] sanitizers and fuzz: passed ($((SECONDS - san_started))s)"
fi
echo "[test] all done ($((SECONDS - started))s)"
exit $status
