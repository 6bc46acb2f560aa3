#!/usr/bin/env bash
# Links one fuzz target with clang (libFuzzer, ASan, UBSan) from the objects the
# build compiled (cmake/tests.cmake lists them in <work dir>/<name>.objects:
# the client's library, the shared test helpers tests/fuzz/<name>.sources names,
# and tests/fuzz/<name>_fuzz.cpp); then runs it for a bounded time over its seed corpus.
# Usage: run-fuzz.sh <name> <work dir> [seconds]
set -euo pipefail
name=$1
work=$2
seconds=${3:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${QG_FUZZ_CXX:-clang++}
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined)
pkgs="glfw3 glew libcurl lua5.4 bullet sdl2 sndfile stb x11 gl freetype2 librsvg-2.0 cairo pugixml libcrypto libarchive zlib"
read -r -a libs <<<"$(pkg-config --libs $pkgs)"
list="$work/$name.objects"
if [ ! -s "$list" ]; then
  echo "run-fuzz.sh: $list missing: configure and build the build folder first" >&2
  exit 1
fi
mapfile -t objects < <(grep -v '^$' "$list")
mkdir -p "$work/corpus-$name"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$work/${name}_fuzz" "${libs[@]}" -lpthread -ldl

# New inputs go to the work folder; the checked-in seeds are only read.
"$work/${name}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  "$work/corpus-$name" "$root/tests/fuzz/corpus/$name"
