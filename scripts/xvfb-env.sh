# Sourced by run-tests.sh and run-bench.sh: a private Xvfb display for this run
# (or QG_TEST_DISPLAY when given) and the software GL settings both run under.
# Usage: qg_display_env <build folder>

qg_xvfb_start() {
  if [ -n "${QG_TEST_DISPLAY:-}" ]; then
    export DISPLAY="$QG_TEST_DISPLAY"
    return
  fi
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  # -noreset: the server would otherwise reset whenever its last client leaves,
  # refusing the next client that connects meanwhile.
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  qg_xvfb_pid=$!
  trap 'kill "$qg_xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
}

qg_display_env() {
  qg_xvfb_start
  export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
  export SDL_AUDIODRIVER=dummy
  export QG_PRODUCTION_SITE=off   # nothing fetched from the service's real site
  # The GL driver's shader cache of this build folder, not the user's.
  MESA_SHADER_CACHE_DIR="$(cd "$1" && pwd)/mesa-shader-cache"
  export MESA_SHADER_CACHE_DIR
}
