#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# native tree (GoogleTest, Vitest and Playwright under CTest, the end-to-end
# tests under Xvfb) and the Windows cross-build under wine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QVL_BUILD_DIR:-$root/build}
jobs=${QVL_JOBS:-$(nproc)}

bash "$root/scripts/install-deps.sh"

# Each stage prints its wall time and the CPU time of everything it ran
# (the sum over all cores), so a slow stage shows in CI's log.
started=$SECONDS
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
# `times` runs in this shell (a subshell starts from zero); its second line
# is the finished children's user and system time, as "1m2.345s 0m6.789s".
cpu_now() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }' "$cpu_file")
}
stage_start() { cpu_now; stage_wall=$SECONDS stage_cpu=$cpu; }
# Sets `took` for the stage's closing line.
stage_took() { cpu_now; took="wall $((SECONDS - stage_wall))s, cpu $((cpu - stage_cpu))s, $((SECONDS - started))s in all"; }

stage_start
# The test build's updater: a feed on this machine that nothing serves
# unless a test does (no DNS), and a throw-away key made in the build tree.
mkdir -p "$build/updater-key"
if [[ ! -f $build/updater-key/test.pub ]]; then
  minisign -G -W -p "$build/updater-key/test.pub" -s "$build/updater-key/test.sec" >/dev/null
fi
# The benchmarks are run by hand, not here: the test tree does not build
# them. A failure here is read from the log, so the debug information is
# line tables and functions (-g1): full -g costs a third of the build
# (tracking variables through Asio's coroutines), -O2 stays as shipped.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_WERROR=ON -DQVL_WEB_TEST_PAGES=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQVL_WITH_BENCH=OFF \
  -DQVL_UPDATER_ENDPOINT=https://localhost:47443/vantrel-laser/latest.json \
  -DQVL_UPDATER_PUBKEY="$(base64 -w0 "$build/updater-key/test.pub")"
ninja -C "$build" -j "$jobs"
stage_took
echo "[test] native build done ($took)"

# The cases that failed once and then passed on their retry: races to mend,
# not to forget; listed at the end. ctest's log holds one block per run of a
# case, its outcome last.
retried=()
run_mark=$(mktemp)
trap 'rm -f "$run_mark" "$cpu_file"' EXIT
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
stage_start
# A case that fails gets one more try; the log keeps the first failure.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 || status=1
stage_took
echo "[test] native tests done ($took)"

note_second_tries native "$build"

# run_stage NAME COMMAND...: runs one stage and prints its outcome and times.
run_stage() {
  local name=$1
  shift
  stage_start
  if "$@"; then
    stage_took
    echo "[test] $name: passed ($took)"
  else
    stage_took
    echo "[test] $name: FAILED ($took)"
    status=1
  fi
}

# The unit and integration tests again under ASan + UBSan (leaks included).
run_stage asan env QVL_JOBS="$jobs" bash "$root/scripts/sanitize.sh" address
note_second_tries asan "${QVL_ASAN_BUILD_DIR:-$root/build-asan}"

# The unit and integration tests again under ThreadSanitizer (build-tsan/).
run_stage tsan env QVL_JOBS="$jobs" bash "$root/scripts/sanitize.sh" thread
note_second_tries tsan "${QVL_TSAN_BUILD_DIR:-$root/build-tsan}"

# The Windows cross-build: everything without a window, its tests under wine.
run_stage "windows cross-build" bash "$root/scripts/build-windows.sh"
note_second_tries windows "${QVL_WIN_BUILD_DIR:-$root/build-win}"
# A short fuzz run: a crash on a kept input or a new one fails the run.
run_stage fuzz env QVL_FUZZ_JOBS="${QVL_FUZZ_JOBS:-$jobs}" bash "$root/scripts/fuzz.sh" 20
if ((${#retried[@]})); then
  echo "[test] passed on a second try: ${retried[*]}"
else
  echo "[test] passed on a second try: none"
fi
echo "[test] all done ($((SECONDS - started))s)"
exit $status
