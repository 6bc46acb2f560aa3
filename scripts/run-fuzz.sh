#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer, ASan, UBSan) from the sources
# listed in tests/fuzz/<name>.sources and runs it for a bounded time over its
# seed corpus. Usage: run-fuzz.sh <name> <work dir> [seconds]
set -euo pipefail
name=$1
work=$2
seconds=${3:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${QG_FUZZ_CXX:-clang++}
mkdir -p "$work/corpus-$name"
sources=()
while read -r f; do [ -n "$f" ] && sources+=("$root/$f"); done <"$root/tests/fuzz/$name.sources"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${sources[@]}" -o "$work/${name}_fuzz" -lpthread
# New inputs go to the work folder; the checked-in seeds are only read.
"$work/${name}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  "$work/corpus-$name" "$root/tests/fuzz/corpus/$name"
