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

# The cases that failed once and then passed on their retry: races to mend,
# not to forget; listed at the end. ctest's log holds one block per run of a
# case, its outcome last.
retried=()
run_mark=$(mktemp)
trap 'rm -f "$run_mark"' EXIT
note_second_tries() {
  local run=$1 log=$2/Testing/Temporary/LastTest.log name
  # Only a log this run wrote.
  [[ -f $log && $log -nt $run_mark ]] || return 0
  while IFS= read -r name; do
    retried+=("$run:$name")
  done < <(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name) }
    /^Test Failed\./ { failed[name] = 1 }
    /^Test Passed\./ { if (name in failed) passed[name] = 1 }
    END { for (n in passed) print n }
  ' "$log" | sort)
}
status=0
# A case that fails gets one more try; the log keeps the first failure.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 || status=1
echo "[test] native tests done ($((SECONDS - started))s)"

note_second_tries native "$build"

# The unit and integration tests again under ASan + UBSan (leaks included).
asan_started=$SECONDS
if QVL_JOBS=$jobs bash "$root/scripts/sanitize.sh" address; then
  echo "[test] asan: passed ($((SECONDS - asan_started))s)"
else
  echo "[test] asan: FAILED ($((SECONDS - asan_started))s)"
  status=1
fi
note_second_tries asan "${QVL_ASAN_BUILD_DIR:-$root/build-asan}"

# The unit and integration tests again under ThreadSanitizer (build-tsan/).
tsan_started=$SECONDS
if QVL_JOBS=$jobs bash "$root/scripts/sanitize.sh" thread; then
  echo "[test] tsan: passed ($((SECONDS - tsan_started))s)"
else
  echo "[test] tsan: FAILED ($((SECONDS - tsan_started))s)"
  status=1
fi
note_second_tries tsan "${QVL_TSAN_BUILD_DIR:-$root/build-tsan}"

# The Windows cross-build: everything without a window, its tests under wine.
win_started=$SECONDS
if bash "$root/scripts/build-windows.sh"; then
  echo "[test] windows cross-build: passed ($((SECONDS - win_started))s)"
else
  echo "[test] windows cross-build: FAILED ($((SECONDS - win_started))s)"
  status=1
fi
note_second_tries windows "${QVL_WIN_BUILD_DIR:-$root/build-win}"
# A short fuzz run: a crash on a kept input or a new one fails the run.
fuzz_started=$SECONDS
if QVL_FUZZ_JOBS=${QVL_FUZZ_JOBS:-$jobs} bash "$root/scripts/fuzz.sh" 20; then
  echo "[test] fuzz: passed ($((SECONDS - fuzz_started))s)"
else
  echo "[test] fuzz: FAILED ($((SECONDS - fuzz_started))s)"
  status=1
fi
if ((${#retried[@]})); then
  echo "[test] passed on a second try: ${retried[*]}"
else
  echo "[test] passed on a second try: none"
fi
echo "[test] all done ($((SECONDS - started))s)"
exit $status
