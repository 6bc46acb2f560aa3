#!/usr/bin/env bash
# Runs every benchmark program of a Release build folder under the tests' Xvfb
# and GL settings, then prints one table of all their figures:
#   benchmark | figure | baseline | ratio | goal
# A benchmark enters the table through its counters (Google Benchmark JSON):
#   [<key>_]ratio            the figure over its baseline (one row per key)
#   [<key>_]figure_<unit>    the figure, in <unit> (a row even without a ratio)
#   [<key>_]baseline_<unit>  the baseline, in <unit>
#   [<key>_]goal             the ratio must be at most this
#   [<key>_]goal_figure      the figure must be at most this
#   [<key>_]longest_frame_ms the longest frame of a load spread over frames, a row of
#                            its own (key "longest_frame"); longest_frame_goal_figure
#                            is its goal
# and counters named ratio_* or x_* count as ratios of their own row; a label
# starting with "goal" stands in the goal column when no goal counter is set.
# A benchmark that skips or fails, or a program that fails, fails the run.
# Usage: run-bench.sh [build folder] [arguments for every program]
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/.." && pwd)

. "$root/scripts/xvfb-env.sh"
qg_display_env "$build"

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
status=0
for b in "$build"/bench_*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  if ! "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json "${@:2}"; then
    echo "$name failed" >&2
    status=1
  fi
done

# One line per number of every run: benchmark, field, value; then the errors.
rows=$(jq -r '.benchmarks[] | select(.run_type == "iteration") | . as $b
  | ((to_entries[] | select(.value | type == "number") | [$b.name, .key, (.value | tostring)]),
     (if ($b.label // "") | startswith("goal") then [$b.name, "label", $b.label] else empty end))
  | @tsv' "$out"/*.json)
errors=$(jq -r '.benchmarks[] | select(.error_occurred == true or .skipped == true)
  | "\(.name): \(.error_message // "skipped")"' "$out"/*.json)

echo
awk -F'\t' '
function num(v) { v = v + 0; return v >= 100 || v <= -100 ? sprintf("%.0f", v) : v >= 10 || v <= -10 ? sprintf("%.1f", v) : sprintf("%.3g", v) }
function prefix(k) { return k == "" ? "" : k "_" }
{ bench[$1] = 1; val[$1, $2] = $3; names[$1] = names[$1] "\t" $2 }
$2 ~ /^(ratio_.+|x_.+)$/ { addrow($1, $2, "legacy") ; next }
$2 ~ /^(.+_)?longest_frame_ms$/ { k = $2; sub(/_ms$/, "", k); addrow($1, k, "frame"); next }
$2 ~ /^(.+_)?ratio$/ { k = $2; sub(/_?ratio$/, "", k); addrow($1, k, "") ; next }
$2 ~ /^(.+_)?figure_[A-Za-z%]+$/ { k = $2; sub(/_?figure_[A-Za-z%]+$/, "", k); addrow($1, k, ""); next }
function addrow(b, k, kind) { if ((b, k) in seen) return; seen[b, k] = 1; order[++n] = b SUBSEP k; legacy[b, k] = kind }
function unit_value(b, k, what,    m, i, f, u) {
  m = split(substr(names[b], 2), f, "\t")
  for (i = 1; i <= m; i++) if (index(f[i], prefix(k) what "_") == 1) {
    u = substr(f[i], length(prefix(k) what "_") + 1)
    if (u ~ /^[A-Za-z%]+$/ && u != "figure") { unitval = val[b, f[i]]; return u }
  }
  return ""
}
END {
  printf "%-44s %14s %14s %9s %s\n", "benchmark", "figure", "baseline", "ratio", "goal"
  for (i = 1; i <= n; i++) {
    split(order[i], p, SUBSEP); b = p[1]; k = p[2]
    label = b; gsub(/\/(iterations:[^\/]*|min_time:[^\/]*|repeats:[^\/]*|real_time|manual_time)/, "", label); label = label (k == "" ? "" : " " k)
    fig = "-"; base = "-"; rat = "-"; goal = "-"; fv = ""; rv = ""; fu = ""
    if (legacy[b, k] == "legacy") { rv = val[b, k] }
    else if (legacy[b, k] == "frame") { fv = val[b, k "_ms"]; fu = "ms"; fig = num(fv) " ms" }
    else {
      if ((b, prefix(k) "ratio") in val) rv = val[b, prefix(k) "ratio"]
      fu = unit_value(b, k, "figure"); if (fu != "") { fv = unitval; fig = num(fv) " " fu }
      u = unit_value(b, k, "baseline"); if (u != "") base = num(unitval) " " u
    }
    if (rv != "") rat = num(rv) "x"
    if ((b, prefix(k) "goal") in val) {
      g = val[b, prefix(k) "goal"]; goal = "<= " sprintf("%.2f", g) "x " (rv != "" && rv + 0 <= g + 0 ? "met" : "missed")
    } else if ((b, prefix(k) "goal_figure") in val) {
      g = val[b, prefix(k) "goal_figure"]; goal = "<= " sprintf("%g", g) (fu != "" ? " " fu : "") " " (fv != "" && fv + 0 <= g + 0 ? "met" : "missed")
    } else if ((b, "label") in val) goal = val[b, "label"]
    printf "%-44s %14s %14s %9s %s\n", label, fig, base, rat, goal
  }
}' <<<"$rows"

if [ -n "$errors" ]; then
  echo
  echo "Benchmarks that did not run:"
  echo "$errors"
  status=1
fi
exit $status
