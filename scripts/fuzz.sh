#!/usr/bin/env bash
# The fuzz campaign: builds every libFuzzer target with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer) in its own tree, replays the kept crash
# inputs and the seeds, then runs each target for the given time, several at
# once, and prints per target the executions, executions per second, corpus
# size and coverage. A failing input is kept under fuzz/crashes/<target>/,
# where CTest replays it from then on (commit it with the fix).
#
#   scripts/fuzz.sh [seconds per target]   (default 60)
#   QVL_FUZZ_BUILD_DIR=dir   build tree (default: build-fuzz)
#   QVL_FUZZ_JOBS=n          targets run at once (default: half the cores)
#   QVL_FUZZ_TARGETS="a b"   only these targets
#   QVL_FUZZ_BUILD_ONLY=1    build the targets, run nothing
#   QVL_FUZZ_RUNS=n          stop a target after n executions (the time still caps it)
#   QVL_FUZZ_FORK=n          run each target as n worker processes (libFuzzer's fork
#                            mode), so a slow target reaches its executions sooner
#
# The growing corpus of a target lives in <build>/corpus/<target>/ and is
# kept between runs; the seeds in fuzz/corpus/<target>/ are only read.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QVL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
jobs=${QVL_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
started=$SECONDS
stamp() { printf '[fuzz] %s (%ds)\n' "$1" $((SECONDS - started)); }

for tool in clang clang++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz: missing $tool" >&2; exit 1; }
done

# Everything instrumented alike, so coverage guides the search through the
# decoders and the sanitizers see every access. -fsanitize=function is left
# out: clang 14 cannot emit it for coroutines ("Cannot represent a
# difference across sections").
flags="-fsanitize=address,undefined -fno-sanitize=function -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=all"
# A finding is read from the sanitizer's report: line tables are all the
# debug information it needs. The build goes through ccache where it is
# installed (cmake/qvl.cmake).
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DQVL_WITH_FUZZ=ON -DQVL_WITH_GUI=OFF -DQVL_WITH_WEB=OFF -DQVL_WITH_BENCH=OFF \
  -DQVL_DIRS="platform;runtime;toolkit;shell;src;tosk;jpt-serial;zovid-udev;remote;wlan;sim;fuzz" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")
if [[ -n ${QVL_FUZZ_TARGETS:-} ]]; then read -ra targets <<<"$QVL_FUZZ_TARGETS"; fi
nice -n 5 ninja -C "$build" -j "${QVL_JOBS:-$(nproc)}" "${targets[@]}"
stamp "built ${#targets[@]} targets"
if [[ -n ${QVL_FUZZ_BUILD_ONLY:-} ]]; then exit 0; fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Known inputs first: a crash that was once mended must stay mended.
status=0
regex="^($(IFS='|'; echo "${targets[*]}"))_(crashes|corpus)\$"
ctest --test-dir "$build" -R "$regex" --output-on-failure --no-tests=ignore || status=1
stamp "replayed kept inputs"

logs=$build/fuzz-logs
mkdir -p "$logs"
run_one() {
  local t=$1 corpus=$build/corpus/$1 crashes=$root/fuzz/crashes/$1 seeds=() dict=()
  mkdir -p "$corpus" "$crashes"
  if [[ -d $root/fuzz/corpus/$t ]]; then seeds+=("$root/fuzz/corpus/$t"); fi
  if [[ -f $root/fuzz/dict/$t.dict ]]; then dict+=(-dict="$root/fuzz/dict/$t.dict"); fi
  local rc=0 runs=() began=$SECONDS
  if [[ -n ${QVL_FUZZ_RUNS:-} ]]; then runs+=(-runs="$QVL_FUZZ_RUNS"); fi
  if [[ -n ${QVL_FUZZ_FORK:-} ]]; then runs+=(-fork="$QVL_FUZZ_FORK"); fi
  "$build/fuzz/$t" -max_total_time="$seconds" "${runs[@]}" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "${dict[@]}" "$corpus" "${seeds[@]}" >"$logs/$t.log" 2>&1 || rc=$?
  # A slow unit is no failure (a loaded machine stalls a run now and then):
  # it goes with the logs, not among the inputs CTest replays.
  local slow
  for slow in "$crashes"/slow-unit-*; do
    [[ -e $slow ]] || continue
    mkdir -p "$logs/slow/$t" && mv "$slow" "$logs/slow/$t/"
  done
  rmdir "$crashes" 2>/dev/null || true  # nothing kept: no folder
  echo "$rc" >"$logs/$t.rc"
  echo $((SECONDS - began)) >"$logs/$t.seconds"
}
export -f run_one
export build root seconds logs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
stamp "ran each target for ${seconds}s, $jobs at once"

printf '%-26s %12s %10s %8s %8s %7s  %s\n' target executions exec/s corpus cov seconds result
for t in "${targets[@]}"; do
  log=$logs/$t.log rc=$(cat "$logs/$t.rc" 2>/dev/null || echo 1)
  # A target that failed early has no figures; that must not end the script
  # (set -e) before its line and the summary are printed.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" 2>/dev/null | tail -1 | cut -d' ' -f2 || true)
  files=$(find "$build/corpus/$t" -type f 2>/dev/null | wc -l || true)
  result=ok
  if [[ $rc != 0 ]]; then
    result="FAILED (exit $rc): $(grep -m1 -E 'ERROR: |runtime error|deadly signal|Test unit written' "$log" || true)"
    status=1
  fi
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" 2>/dev/null | tail -1 || true)
  if [[ -z $execs ]]; then
    # Fork mode prints running totals only: "#N: cov: C ... exec/s R ... time: Ts".
    last=$(grep -a -E '^#[0-9]+: cov: ' "$log" 2>/dev/null | tail -1 || true)
    execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
    rate=$(sed -n 's/.* exec\/s \([0-9]*\).*/\1/p' <<<"$last")
    took=$(sed -n 's/.* time: \([0-9]*\)s.*/\1/p' <<<"$last")
  fi
  # A run ended early (SIGUSR1) prints no "Done" line: its wall time then.
  took=${took:-$(cat "$logs/$t.seconds" 2>/dev/null || true)}
  printf '%-26s %12s %10s %8s %8s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$files" "${cov:-?}" "${took:-?}" "$result"
done
if ((status)); then
  echo "[fuzz] FAILED: logs in $logs; failing inputs kept under fuzz/crashes/" >&2
fi
exit $status
