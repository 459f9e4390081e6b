#!/usr/bin/env bash
# Two builds of the server side by side (before and after a change), in
# alternating wrk cells so that both see the same load on a shared machine:
# each round measures GET /health and POST /geo/distance on A, then on B,
# and prints requests/s, p99 and the server's CPU time per request (user +
# system, all threads; the steadier figure when other work shares the cores)
# and B's ratios to A.
#
# Usage: bench/wrk/alternating_ab.sh <binary A> <binary B> [rounds=3] [duration=10s] [conns=64] [io_threads=1]
# Needs wrk. Loopback only; both request logs go to files.
set -euo pipefail

a=${1:?usage: $0 <binary A> <binary B> [rounds] [duration] [conns] [io_threads]}
b=${2:?usage: $0 <binary A> <binary B> [rounds] [duration] [conns] [io_threads]}
rounds=${3:-3}
duration=${4:-10s}
conns=${5:-64}
io=${6:-1}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cells.sh"
work=$(mktemp -d /tmp/tarnwel-ab-XXXXXX)

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

a_port=$(free_port)
IO_THREADS=$io PORT=$a_port "$a" >"$work/a.log" 2>"$work/a.err" &
pids+=($!)
a_pid=$!
b_port=$(free_port)
IO_THREADS=$io PORT=$b_port "$b" >"$work/b.log" 2>"$work/b.err" &
pids+=($!)
b_pid=$!
source "$here/../../tests/deploy/wait_port.sh"
wait_port "$a_port"
wait_port "$b_port"

row() { printf '%-5s %-14s | %8s %7s %6s | %8s %7s %6s | %6s %6s\n' "$@"; }
row round request "A req/s" p99ms cpu/r "B req/s" p99ms cpu/r "rps B/A" "cpu B/A"
for round in $(seq 1 "$rounds"); do
  for path in /health /geo/distance; do
    read -r ar ap ac < <(measure "$a_port" "$path" "$a_pid")
    read -r br bp bc < <(measure "$b_port" "$path" "$b_pid")
    row "$round" "$path" "$ar" "$ap" "$ac" "$br" "$bp" "$bc" "$(ratio "$br" "$ar")" "$(ratio "$bc" "$ac")"
  done
done
echo "(wrk -t1 -c$conns, $duration cells, IO_THREADS=$io; cpu/r = server CPU us per request)"
