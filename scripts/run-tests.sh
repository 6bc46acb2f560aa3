#!/usr/bin/env bash
# Runs every test of a build folder through CTest, with a private Xvfb display
# for the GL tests and the sanitizer and audio settings the tests expect.
# Usage: run-tests.sh [build folder] [--busy] [CTest options...]
# --busy: every suite as on a machine about three times slower: CTest's
# parallelism of 4 pinned to two cores beside two busy loops pinned to the same
# cores (QG_BUSY_CORES=a,b picks them; 0,1 unless told), so each test has about
# a third of a core.
set -euo pipefail
build=${1:-build/test}
root=$(cd "$(dirname "$0")/.." && pwd)
busy=0
if [ "${2:-}" = "--busy" ]; then
  busy=1
  set -- "$1" "${@:3}"
fi

. "$root/scripts/xvfb-env.sh"
qg_display_env "$build"

export QG_REQUIRE_GL=1           # GL tests fail, not skip, without a context
# The software rasterizer draws on the calling thread: its worker threads, still
# winding down at exit, now and then crash the sanitizer's exit leak scan.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
# The driver's shader cache empty at every run: a cache warmed by an earlier
# run makes the exit leak scan crash on the driver's cache thread.
rm -rf "$MESA_SHADER_CACHE_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

run=(ctest --test-dir "$build" --output-on-failure --timeout 300)
jobs=$(nproc)
if [ "$busy" = 1 ]; then
  cores=${QG_BUSY_CORES:-0,1}
  loops=()
  for core in ${cores//,/ }; do
    taskset -c "$core" bash -c 'while :; do :; done' &
    loops+=($!)
  done
  trap 'kill "${loops[@]}" 2>/dev/null || true; kill "${qg_xvfb_pid:-}" 2>/dev/null || true' EXIT
  run=(taskset -c "$cores" "${run[@]}")
  jobs=4
  echo "Busy run: CTest -j$jobs on cores $cores beside ${#loops[@]} busy loops"
fi

# Every test runs once, and must pass then. A suite that fails runs once more,
# by name, after the others, only to tell a flaky suite (passes its second run)
# from a broken one; either fails the run, the flaky ones listed so that they
# are seen and mended.
if "${run[@]}" -j"$jobs" "${@:2}"; then exit 0; fi
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed_list" ] || exit 1
first=$(sed 's/^[0-9]*://' "$failed_list")
again=()
for t in $first; do
  if "${run[@]}" -R "^${t}\$" >/dev/null 2>&1; then again+=("  $t (passed its second run: flaky until mended)")
  else again+=("  $t (failed its second run too)"); fi
done
echo
echo "Failed their first run:"
printf '%s\n' "${again[@]}"
exit 1
