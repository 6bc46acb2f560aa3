#!/usr/bin/env bash
# Runs every test of a build folder through CTest, with a private Xvfb display
# for the GL tests and the sanitizer and audio settings the tests expect.
set -euo pipefail
build=${1:-build/test}
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${QG_TEST_DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  # -noreset: the server would otherwise reset whenever its last client leaves,
  # refusing the next test that connects meanwhile.
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
else
  export DISPLAY="$QG_TEST_DISPLAY"
fi

export QG_REQUIRE_GL=1           # GL tests fail, not skip, without a context
export SDL_AUDIODRIVER=dummy
export QG_PRODUCTION_SITE=off   # tests never fetch from the service's real site
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
# The software rasterizer draws on the calling thread: its worker threads, still
# winding down at exit, now and then crash the sanitizer's exit leak scan.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
# A shader cache of the driver's own, empty at every run: a cache warmed by an
# earlier run makes the exit leak scan crash on the driver's cache thread.
export MESA_SHADER_CACHE_DIR="$(cd "$build" && pwd)/mesa-shader-cache"
rm -rf "$MESA_SHADER_CACHE_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 "${@:2}"
