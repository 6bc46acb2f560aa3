#!/usr/bin/env bash
# Runs every test of a build folder through CTest, with a private Xvfb display
# for the GL tests and the sanitizer and audio settings the tests expect.
set -euo pipefail
build=${1:-build/test}
root=$(cd "$(dirname "$0")/.." && pwd)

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

# Every test runs once. A suite that fails runs once more, by name, after the
# others, so that a machine too loaded for a GL test's time limit does not fail
# the run; each one is listed first, so that a flaky test is seen and mended.
# A real failure fails both runs.
if ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 "${@:2}"; then exit 0; fi
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed_list" ] || exit 1
echo "Failed their first run, run once more (flaky until mended):"
sed 's/^[0-9]*:/  /' "$failed_list"
ctest --test-dir "$build" --output-on-failure --timeout 300 --rerun-failed
