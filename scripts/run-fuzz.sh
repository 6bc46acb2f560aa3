#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer, ASan, UBSan): the client's
# library sources (every module .cpp but the entry point, objects kept in the
# work folder and rebuilt when a source or any header is newer), the shared
# test helpers that tests/fuzz/<name>.sources lists, and tests/fuzz/<name>_fuzz.cpp;
# then runs it for a bounded time over its seed corpus.
# Usage: run-fuzz.sh <name> <work dir> [seconds]
set -euo pipefail
name=$1
work=$2
seconds=${3:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${QG_FUZZ_CXX:-clang++}
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -w)
pkgs="glfw3 glew libcurl lua5.4 bullet sdl2 sndfile stb x11 gl freetype2 librsvg-2.0 cairo pugixml libcrypto libarchive zlib"
read -r -a cflags <<<"$(pkg-config --cflags $pkgs)"
read -r -a libs <<<"$(pkg-config --libs $pkgs)"
mkdir -p "$work/obj" "$work/corpus-$name"

newest_header=$(find "$root" -path "$root/build" -prune -o -name '*.h' -printf '%T@\n' | sort -n | tail -1)
sources=()
for mod in platform world physics render avatar net net/web net/protocol script ui screens; do
  for f in "$root/$mod"/*.cpp; do [ "$f" != "$root/platform/main.cpp" ] && sources+=("$f"); done
done
while read -r f; do [ -n "$f" ] && sources+=("$root/$f"); done <"$root/tests/fuzz/$name.sources"

# One build of the shared objects at a time: targets started together wait here
# and then reuse what the first one compiled.
exec 9>"$work/obj.lock"
flock 9
objects=()
pids=()
for f in "${sources[@]}"; do
  o="$work/obj/$(echo "${f#$root/}" | tr / _).o"
  objects+=("$o")
  if [ ! -e "$o" ] || [ "$f" -nt "$o" ] || [ "$(stat -c %Y "$o")" -lt "${newest_header%.*}" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -I"$root" -I/usr/include/stb "${cflags[@]}" -c "$f" -o "$o" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$(nproc)" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
flock -u 9
"$cxx" "${flags[@]}" -fsanitize=fuzzer -I"$root" "$root/tests/fuzz/${name}_fuzz.cpp" "${objects[@]}" \
  -o "$work/${name}_fuzz" "${libs[@]}" -lpthread -ldl

# New inputs go to the work folder; the checked-in seeds are only read.
"$work/${name}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  "$work/corpus-$name" "$root/tests/fuzz/corpus/$name"
