#!/usr/bin/env bash
# Instructions per request on the keep-alive path, from callgrind: runs
# alloc_per_request (in-process service, one keep-alive connection, one
# route at a time) at N and at 2N requests, and divides the difference of
# the instructions executed, on every thread, by N. Start-up, warm-up and
# shutdown cancel out; what remains is the server's user-space work per
# request plus the benchmark client's (a send, a recv and a search for the
# end of the head: a few hundred instructions). System calls are the
# kernel's and not counted.
#
# Usage: bench/callgrind_per_request.sh <build dir> [N=2000] [IO threads=1]
# Needs valgrind (Debian: valgrind). Loopback only; stops by itself.
set -euo pipefail

build=${1:?usage: $0 <build dir> [N] [io threads]}
n=${2:-2000}
threads=${3:-1}
bench="$build/bench/alloc_per_request"
[[ -x "$bench" ]] || { echo "build the alloc_per_request target first" >&2; exit 1; }
work=$(mktemp -d /tmp/tarnwel-callgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT

# instructions <requests> <route>: total Ir of the whole run.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.%p" \
    "$bench" "$1" "$threads" "$2" >"$work/bench.txt" 2>"$work/valgrind.txt" || {
    cat "$work/bench.txt" "$work/valgrind.txt" >&2
    exit 1
  }
  local total
  total=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p' "$work/valgrind.txt")
  rm -f "$work"/out.*
  echo "$total"
}

printf '%-20s %8s %16s %16s %14s\n' route N "Ir at N" "Ir at 2N" "Ir/request"
for route in health distance; do
  one=$(instructions "$n" "$route")
  two=$(instructions "$((2 * n))" "$route")
  label="GET /health"
  [[ $route == distance ]] && label="POST /geo/distance"
  printf '%-20s %8s %16s %16s %14s\n' "$label" "$n" "$one" "$two" \
    "$(awk -v a="$one" -v b="$two" -v n="$n" 'BEGIN { printf "%.0f", (b - a) / n }')"
done
echo "(IO threads: $threads; callgrind counts user-space instructions on every thread)"
