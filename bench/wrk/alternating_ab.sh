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
work=$(mktemp -d /tmp/tarnwel-ab-XXXXXX)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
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

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure <port> <path> <server pid>: prints "<requests/s> <p99 in ms> <CPU us per request>".
measure() {
  local args=(-t1 "-c$conns" "-d$duration" --latency)
  [[ "$2" == /geo/distance ]] && args+=(-s "$here/geo_distance.lua")
  local out before after
  before=$(cpu_ticks "$3")
  out=$(wrk "${args[@]}" "http://127.0.0.1:$1$2")
  after=$(cpu_ticks "$3")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "warning: errors or non-2xx replies from port $1 on $2" >&2
  fi
  awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" '
    function ms(t) {
      if (t ~ /us$/) return substr(t, 1, length(t) - 2) / 1000
      if (t ~ /ms$/) return substr(t, 1, length(t) - 2) + 0
      if (t ~ /s$/) return substr(t, 1, length(t) - 1) * 1000
      return t
    }
    $1 == "99%" { p99 = ms($2) }
    /requests in/ { n = $1 }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%.0f %.2f %.1f\n", rps, p99, (a - b) / hz * 1e6 / n }' <<<"$out"
}

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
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
