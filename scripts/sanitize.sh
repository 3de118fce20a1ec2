#!/usr/bin/env bash
# The unit and integration tests built with clang under a sanitizer, in a
# tree of their own (no window, front end or benchmarks), and run. Any
# sanitizer report fails the test it happens in, and so the run.
#
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)
#   scripts/sanitize.sh thread    ThreadSanitizer (build-tsan)
#   QVL_JOBS=n                    parallel build and test jobs (default: nproc)
#   QVL_SANITIZE_BUILD_ONLY=1     build the tree, run nothing
#   further arguments go to ctest (e.g. -R tosk)
#
# Suppressions (scripts/sanitize/*.supp) name third-party code only, each
# with its reason.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:?usage: sanitize.sh address|thread [ctest args]}
shift
jobs=${QVL_JOBS:-$(nproc)}
case $kind in
  address)
    build=${QVL_ASAN_BUILD_DIR:-$root/build-asan}
    # -fsanitize=function is left out: clang 14 cannot emit it for
    # coroutines ("Cannot represent a difference across sections").
    flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize/lsan.supp}
    # Every report goes to a file of its own, so that a case that
    # failed on a loaded machine may get one more try (as in the native
    # run) while a report, even from a try that then passed, still fails.
    reports=$build/reports
    export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan"
    export UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan"
    retry=(--repeat until-pass:2)
    ;;
  thread)
    build=${QVL_TSAN_BUILD_DIR:-$root/build-tsan}
    flags="-fsanitize=thread"
    # Reports do not stop the test, but its exit code says there was one.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$root/scripts/sanitize/tsan.supp}
    # As for the address kind: a case may get one more try, a report fails.
    reports=$build/reports
    export TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/tsan"
    retry=(--repeat until-pass:2)
    ;;
  *) echo "sanitize.sh: unknown kind $kind" >&2; exit 2 ;;
esac
# A failure here is read from the sanitizer's report and the log: line
# tables are all the debug information a report needs.
flags="$flags -fno-omit-frame-pointer -gline-tables-only"
mkdir -p "$build"

started=$SECONDS
stamp() { printf '[sanitize %s] %s (%ds)\n' "$kind" "$1" $((SECONDS - started)); }

# Warnings are gated by the g++ build; clang's own set differs.
# -O1 builds faster than -O2 and the sanitizers still see every access;
# the build goes through ccache where it is installed (cmake/qvl.cmake).
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DQVL_WITH_GUI=OFF -DQVL_WITH_WEB=OFF -DQVL_WITH_BENCH=OFF -DQVL_WITH_FUZZ=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="${flags%% *}" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
nice -n 5 ninja -C "$build" -j "$jobs"
stamp built
if [[ -n ${QVL_SANITIZE_BUILD_ONLY:-} ]]; then exit 0; fi

# The window tests stay with the normal build.
status=0
if [[ -n ${reports:-} ]]; then rm -rf "$reports" && mkdir -p "$reports"; fi
ctest --test-dir "$build" -j "$jobs" -LE '^(e2e|web|soak)$' --output-on-failure --timeout 600 ${retry[@]+"${retry[@]}"} \
  ${skip[@]+"${skip[@]}"} "$@" \
  || status=1
if [[ -n ${reports:-} ]] && compgen -G "$reports/*" >/dev/null; then
  found=0
  for r in "$reports"/*; do
    # Matching a suppression symbolizes the stack, and a long C++ name makes
    # the symbolizer note it in the log: a file with only that note holds
    # no report.
    if ! grep -qv -E '^==[0-9]+==WARNING: Symbolizer buffer too small$' "$r"; then
      echo "== sanitizer note $(basename "$r") (no report): $(head -n 1 "$r")"
      continue
    fi
    echo "== sanitizer report $(basename "$r")"
    cat "$r"
    found=$((found + 1))
  done
  if ((found)); then
    stamp "FAILED: $found sanitizer report(s), above"
    status=1
  fi
fi
stamp "tests done"
exit $status
