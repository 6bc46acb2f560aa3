#!/usr/bin/env bash
# Runs every benchmark program of a Release build folder under the tests' Xvfb
# and GL settings, then prints one table of all their figures:
#   benchmark | figure | baseline | ratio | load | goal
# A benchmark enters the table through its counters (Google Benchmark JSON):
#   [<key>_]ratio            the figure over its baseline (one row per key); the
#                            benchmarks report it as the median of alternated rounds
#   [<key>_]figure_<unit>    the figure, in <unit> (a row even without a ratio)
#   [<key>_]baseline_<unit>  the baseline, in <unit>
#   [<key>_]goal             the ratio must be at most this
#   [<key>_]goal_figure      the figure must be at most this
#   [<key>_]goal_min         the figure must be at least this (a count of work that
#                            must have been done for the row to mean anything)
#   [<key>_]goal_equal       the figure must equal its baseline (a count, as bodies
#                            built against the bricks that need one: judged whatever the load)
#   [<key>_]longest_frame_ms the longest frame of a load spread over frames, a row of
#                            its own (key "longest_frame"); longest_frame_goal_figure
#                            is its goal
#   load                     the one-minute load average the benchmark saw
#   [<key>_]not_measured     a row that could not be measured (the peer client of
#                            the start-up rows missing): its goal reads "not measured"
# and counters named ratio_* or x_* count as ratios of their own row; a label
# starting with "goal" stands in the goal column when no goal counter is set.
# The load average is read before and after each program; a row's load is the
# highest of those two and its own "load" counter. Above twice the core count
# the machine was too busy to judge by: the goal reads "noisy", not met or missed
# (but for figures in "calls", "px" or "visits", counted rather than timed).
# The table starts and ends with the load average (/proc/loadavg) and the cores.
# A benchmark that skips or fails, a program that fails, or a run that measured
# no benchmark at all fails the run.
# Usage: run-bench.sh [build folder] [arguments for every program]
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/.." && pwd)

. "$root/scripts/xvfb-env.sh"
qg_display_env "$build"

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
: >"$out/loads.tsv"
cores=$(nproc)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
load_now() { cut -d' ' -f1 /proc/loadavg; }
status=0
# A benchmark run a fixed number of times carries "/iterations:N" (or another
# run option) in its name: a filter's "$" may match before those.
args=()
for a in "${@:2}"; do
  case "$a" in
    --benchmark_filter=*) a=$(sed -E 's#\$($|[|)])#((/(iterations|repeats|min_time):[^/]*|/real_time|/manual_time)*)$\1#g' <<<"$a") ;;
  esac
  args+=("$a")
done
for b in "$build"/bench_*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  name=$(basename "$b")
  before=$(load_now)
  echo "== $name (load average $before on $cores cores)"
  if ! "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json "${args[@]}"; then
    echo "$name failed" >&2
    status=1
  fi
  printf '%s\t%s\t%s\n' "$name" "$before" "$(load_now)" >>"$out/loads.tsv"
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# One line per number of every run: program, benchmark, field, value; then the errors.
rows=""
errors=""
for f in "$out"/*.json; do
  [ -f "$f" ] || continue
  prog=$(basename "$f" .json)
  # A program that ended while writing leaves results jq cannot read: an error, not the end of the table.
  if ! r=$(jq -r --arg prog "$prog" '.benchmarks[] | select(.run_type == "iteration") | . as $b
    | ((to_entries[] | select(.value | type == "number") | [$prog, $b.name, .key, (.value | tostring)]),
       (if ($b.label // "") | startswith("goal") then [$prog, $b.name, "label", $b.label] else empty end))
    | @tsv' "$f" 2>/dev/null); then
    errors+="$prog: its results could not be read"$'\n'
    continue
  fi
  rows+="$r"$'\n'
  e=$(jq -r '.benchmarks[] | select(.error_occurred == true or .skipped == true)
    | "\(.name): \(.error_message // "skipped")"' "$f")
  [ -z "$e" ] || errors+="$e"$'\n'
done
# A run that measured nothing (a filter that matched no benchmark) fails rather than print an empty table.
[[ $rows == *[![:space:]]* ]] || errors+="no benchmark was measured (does the filter match any?)"$'\n'

echo
echo "load average at the start: $load_start (1, 5, 15 min) on $cores cores"
echo
awk -F'\t' -v cores="$cores" -v loads="$out/loads.tsv" '
function num(v) { v = v + 0; return v >= 100 || v <= -100 ? sprintf("%.0f", v) : v >= 10 || v <= -10 ? sprintf("%.1f", v) : sprintf("%.3g", v) }
function prefix(k) { return k == "" ? "" : k "_" }
FILENAME == loads { prog_load[$1] = $2 + 0 > $3 + 0 ? $2 + 0 : $3 + 0; next }
NF < 4 { next }
{ prog[$2] = $1; val[$2, $3] = $4; names[$2] = names[$2] "\t" $3 }
$3 ~ /^(ratio_.+|x_.+)$/ { addrow($2, $3, "legacy") ; next }
$3 ~ /^(.+_)?longest_frame_ms$/ { k = $3; sub(/_ms$/, "", k); addrow($2, k, "frame"); next }
$3 ~ /^(.+_)?ratio$/ { k = $3; sub(/_?ratio$/, "", k); addrow($2, k, "") ; next }
$3 ~ /^(.+_)?figure_[A-Za-z%]+$/ { k = $3; sub(/_?figure_[A-Za-z%]+$/, "", k); addrow($2, k, ""); next }
$3 ~ /^(.+_)?not_measured$/ { k = $3; sub(/_?not_measured$/, "", k); addrow($2, k, ""); next }
function addrow(b, k, kind) { if ((b, k) in seen) return; seen[b, k] = 1; order[++n] = b SUBSEP k; legacy[b, k] = kind }
function unit_value(b, k, what,    m, i, f, u) {
  m = split(substr(names[b], 2), f, "\t")
  for (i = 1; i <= m; i++) if (index(f[i], prefix(k) what "_") == 1) {
    u = substr(f[i], length(prefix(k) what "_") + 1)
    if (u ~ /^[A-Za-z%]+$/ && u != "figure") { unitval = val[b, f[i]]; return u }
  }
  return ""
}
# The goals the start-up figures are held to when their benchmark names none.
function default_goal(b, k) {
  if (b ~ /^BM_HomeScreenStart/ && (k == "start_above" || k == "rss_above" || k == "idle_cpu")) return 0.5
  return ""
}
# The highest load the benchmark was seen under: its program before and after, its own counter.
function load_of(b,    l) {
  l = (prog[b] in prog_load) ? prog_load[prog[b]] : -1
  if ((b, "load") in val && val[b, "load"] + 0 > l) l = val[b, "load"] + 0
  return l
}
# Figures counted, not timed (draw calls, fragments drawn), which no load can change.
function counted(unit) { return unit == "calls" || unit == "px" || unit == "visits" }
function verdict(ok, noisy) { if (noisy) { noisy_rows++; return "noisy" } if (ok) { met_rows++; return "met" } missed_rows++; return "missed" }
END {
  printf "%-44s %14s %14s %9s %6s %s\n", "benchmark", "figure", "baseline", "ratio", "load", "goal"
  for (i = 1; i <= n; i++) {
    split(order[i], p, SUBSEP); b = p[1]; k = p[2]
    label = b; gsub(/\/(iterations:[^\/]*|min_time:[^\/]*|repeats:[^\/]*|real_time|manual_time)/, "", label); label = label (k == "" ? "" : " " k)
    fig = "-"; base = "-"; rat = "-"; goal = "-"; fv = ""; rv = ""; fu = ""; bv = ""
    if (legacy[b, k] == "legacy") { rv = val[b, k] }
    else if (legacy[b, k] == "frame") { fv = val[b, k "_ms"]; fu = "ms"; fig = num(fv) " ms" }
    else {
      if ((b, prefix(k) "ratio") in val) rv = val[b, prefix(k) "ratio"]
      fu = unit_value(b, k, "figure"); if (fu != "") { fv = unitval; fig = num(fv) " " fu }
      u = unit_value(b, k, "baseline"); if (u != "") { bv = unitval; base = num(bv) " " u }
    }
    if (rv != "") rat = num(rv) "x"
    l = load_of(b); noisy = l > 2 * cores
    g = ((b, prefix(k) "goal") in val) ? val[b, prefix(k) "goal"] : default_goal(b, k)
    if ((b, prefix(k) "not_measured") in val) {
      goal = "not measured"; unmeasured_rows++
    } else if (g != "") {
      goal = "<= " sprintf("%.2f", g) "x " verdict(rv != "" && rv + 0 <= g + 0, noisy)
    } else if ((b, prefix(k) "goal_equal") in val) {
      goal = "= baseline " verdict(fv != "" && bv != "" && fv + 0 == bv + 0, 0)
    } else if ((b, prefix(k) "goal_min") in val) {
      g = val[b, prefix(k) "goal_min"]
      goal = ">= " sprintf("%g", g) (fu != "" ? " " fu : "") " " verdict(fv != "" && fv + 0 >= g + 0, noisy && !counted(fu))
    } else if ((b, prefix(k) "goal_figure") in val) {
      g = val[b, prefix(k) "goal_figure"]
      goal = "<= " sprintf("%g", g) (fu != "" ? " " fu : "") " " verdict(fv != "" && fv + 0 <= g + 0, noisy && !counted(fu))
    } else if ((b, "label") in val) goal = val[b, "label"] (noisy ? " (noisy)" : "")
    lt = l < 0 ? "-" : sprintf("%.1f", l)
    printf "%-44s %14s %14s %9s %6s %s\n", label, fig, base, rat, lt, goal
  }
  printf "\ngoals: %d met, %d missed, %d noisy (measured above load %d, twice the %d cores)\n", met_rows, missed_rows, noisy_rows, 2 * cores, cores
  if (unmeasured_rows) printf "rows not measured: %d (the peer client is missing: scripts/install-deps.sh --bench installs it)\n", unmeasured_rows
}' "$out/loads.tsv" - <<<"$rows"
echo "load average at the end: $load_end (1, 5, 15 min) on $cores cores"

if [ -n "$errors" ]; then
  echo
  echo "Benchmarks that did not run:"
  echo "$errors"
  status=1
fi
exit $status
