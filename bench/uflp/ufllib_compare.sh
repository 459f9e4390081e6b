#!/usr/bin/env bash
# Kochetov's hard facility location families (bench/data/ufllib) at the
# search budget, one search per instance, one worker each: answer, excess
# over the proven optimum, bound, gap, time to the final answer and to the
# proof (see bench/ufllib_bench.cc). The families run side by side, at most
# JOBS (default 3) processes at once, each pinned with taskset to its own
# core of CORES (default 0-2), so that no two searches share a core.
#
# Usage: bench/uflp/ufllib_compare.sh --bench BUILD/bench/ufllib_bench
#            [--budget SECONDS] [--cores 0,1,2] [--families "GapA GapB ..."]
# Prints the rows of every instance, grouped by family, on stdout.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
data="$here/../data/ufllib"
bench=""
budget=10
cores="0,1,2"
families="GapA GapB GapC Chess Euclid FPP11 FPP17"
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) bench="$2"; shift 2 ;;
    --budget) budget="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --families) families="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "need --bench path/to/ufllib_bench" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset not found (util-linux)" >&2; exit 2; }

work="$(mktemp -d /tmp/ufllib-XXXXXX)"
trap 'rm -rf "$work"' EXIT
IFS=, read -r -a core <<<"$cores"

pids=()
slot=0
for fam in $families; do
  files=$(awk -F'\t' -v f="$fam" -v d="$data/orlib" 'NR > 1 && $2 == f { print d "/" $1 ".txt" }' \
    "$data/optima.tsv")
  [ -n "$files" ] || { echo "no instances of family $fam" >&2; exit 2; }
  if [ "${#pids[@]}" -ge "${#core[@]}" ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
  # shellcheck disable=SC2086
  taskset -c "${core[$((slot % ${#core[@]}))]}" "$bench" --budget "$budget" \
    --optima "$data/optima.tsv" $files >"$work/$fam.tsv" &
  pids+=($!)
  slot=$((slot + 1))
done
wait
first=1
for fam in $families; do
  if [ "$first" = 1 ]; then cat "$work/$fam.tsv"; first=0; else tail -n +2 "$work/$fam.tsv"; fi
done
