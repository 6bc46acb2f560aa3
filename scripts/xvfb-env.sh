# Sourced by run-tests.sh and run-bench.sh: a private Xvfb display for this run
# (or QG_TEST_DISPLAY when given) and the software GL settings both run under.
# Usage: qg_display_env <build folder>

qg_xvfb_start() {
  if [ -n "${QG_TEST_DISPLAY:-}" ]; then
    export DISPLAY="$QG_TEST_DISPLAY"
    return
  fi
  # The server takes a free display number itself and writes it to the file:
  # two runs starting together never share one (a number picked here could be
  # taken by both, and the first run to end would stop the other's server).
  # -noreset: the server would otherwise reset whenever its last client leaves,
  # refusing the next client that connects meanwhile.
  local numbered n=""
  numbered=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numbered" >/dev/null 2>&1 &
  qg_xvfb_pid=$!
  trap 'kill "$qg_xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 600); do
    n=$(head -n 1 "$numbered")
    [ -n "$n" ] && break
    sleep 0.05
  done
  rm -f "$numbered"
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
