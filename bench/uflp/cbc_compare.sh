#!/usr/bin/env bash
# The exact basket search against the general MILP solver CBC on the
# OR-Library uncapacitated facility location instances, side by side.
#
# For each instance: CBC (one thread) on the standard strong formulation
# (write_lp.awk), wall time of the cbc process; our search in-process
# (basket_bench --solve); and, with --engine, our search through
# POST /purchase/optimize on a tarnwel-engine started here (curl's total
# time, body made by to_request.py beside this script). Prints one table row per
# instance with the times and the ratios CBC / ours.
#
# Usage: bench/uflp/cbc_compare.sh --bench BUILD/bench/basket_bench
#            [--engine BUILD/src/app/tarnwel-engine] [--with-large] [--only NAME]
#   --with-large  also capa, capb, capc (CBC takes 30 to 210 s on each)
# Needs: cbc (Debian coinor-cbc), awk, curl and python3 for --engine.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
data="$here/../../tests/data/uflp"
bench=""
engine=""
large=0
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) bench="$2"; shift 2 ;;
    --engine) engine="$2"; shift 2 ;;
    --with-large) large=1; shift ;;
    --only) only="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "need --bench path/to/basket_bench" >&2; exit 2; }
command -v cbc >/dev/null || { echo "cbc not installed (apt-get install coinor-cbc)" >&2; exit 2; }

work="$(mktemp -d /tmp/uflp-cbc-XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=""
if [ -n "$engine" ]; then
  port=$(( 20000 + RANDOM % 20000 ))
  PORT=$port "$engine" >"$work/engine.out" 2>"$work/engine.err" &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
    sleep 0.05
  done
fi

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

names="cap71 cap72 cap73 cap74 cap101 cap102 cap103 cap104 cap131 cap132 cap133 cap134"
[ "$large" = 1 ] && names="$names capa capb capc"
[ -n "$only" ] && names="$only"

printf "%-8s %10s %10s %9s %10s %9s  %-16s %-16s\n" instance cbc_s ours_s ratio http_s ratio_http cbc_objective our_total
for name in $names; do
  txt="$data/$name.txt"
  awk -f "$here/write_lp.awk" "$txt" >"$work/$name.lp"
  t0=$(now)
  cbc "$work/$name.lp" threads 1 solve >"$work/$name.cbc" 2>&1
  t1=$(now)
  cbc_s=$(elapsed "$t0" "$t1")
  cbc_obj=$(awk '/^Objective value:/ { print $3 }' "$work/$name.cbc")

  read -r ours_s our_total _ < <("$bench" --solve "$txt")
  ratio=$(awk -v a="$cbc_s" -v b="$ours_s" 'BEGIN { printf "%.0f", a / b }')

  http_s="-"
  ratio_http="-"
  if [ -n "$engine" ]; then
    python3 "$here/to_request.py" "$txt" >"$work/$name.json" 2>/dev/null
    http_s=$(curl -s -o "$work/$name.reply" -w '%{time_total}' -H 'Content-Type: application/json' \
      --data-binary "@$work/$name.json" "http://127.0.0.1:$port/purchase/optimize")
    ratio_http=$(awk -v a="$cbc_s" -v b="$http_s" 'BEGIN { printf "%.0f", a / b }')
  fi
  printf "%-8s %10s %10s %9s %10s %9s  %-16s %-16s\n" "$name" "$cbc_s" "$ours_s" "${ratio}x" "$http_s" \
    "${ratio_http}x" "$cbc_obj" "$our_total"
done
if [ -n "$engine" ] && grep -q "budget" "$work/engine.err"; then
  echo "engine reported a search stopped at its budget:" >&2
  cat "$work/engine.err" >&2
  exit 1
fi
