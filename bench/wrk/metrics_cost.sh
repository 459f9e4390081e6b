#!/usr/bin/env bash
# What the metrics cost on the hot path: GET /health throughput of two
# tarnwel-engine processes side by side, one without METRICS_PORT (no
# observer, no metrics listener) and one with it (every request counted,
# scraped once a second as Prometheus would), in alternating rounds of
# `wrk -t1 -c64` so that a noisy machine weighs on both alike. Prints each
# round's requests/s and the server's CPU time per request (user + system,
# all threads, from /proc/<pid>/stat; the steadier figure on a shared
# machine), then the ratios on/off of the totals.
#
# Usage: bench/wrk/metrics_cost.sh <path/to/tarnwel-engine> [rounds] [seconds]
# Needs wrk and curl; builds nothing. Loopback only; stops by itself.
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [rounds] [seconds]}
rounds=${2:-4}
seconds=${3:-5}
work=$(mktemp -d /tmp/tarnwel-metrics-cost-XXXXXX)

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
off_port=$(free_port)
on_port=$(free_port)
metrics_port=$(free_port)

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

PORT=$off_port "$bin" >"$work/off.log" 2>"$work/off.err" &
off_pid=$!
pids+=($off_pid)
PORT=$on_port METRICS_PORT=$metrics_port "$bin" >"$work/on.log" 2>"$work/on.err" &
on_pid=$!
pids+=($on_pid)
tick=$(getconf CLK_TCK)

# User + system clock ticks a process has used.
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$1/stat"
}
for port in $off_port $on_port $metrics_port; do
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.05
  done
done

# One wrk round against a port: "<requests/s> <requests> <server CPU ticks>".
round() {
  local before after out
  before=$(cpu_ticks "$2")
  out=$(wrk -t1 -c64 -d"${seconds}s" "http://127.0.0.1:$1/health")
  after=$(cpu_ticks "$2")
  awk -v t=$((after - before)) '/^Requests\/sec/ {rps = $2} / requests in / {n = $1}
    END {print rps, n, t}' <<<"$out"
}

# Scrapes the metrics listener once a second until killed.
scraper() {
  while true; do
    curl -s -o /dev/null "http://127.0.0.1:$metrics_port/metrics" || true
    sleep 1
  done
}

total_off=0
total_on=0
req_off=0
req_on=0
ticks_off=0
ticks_on=0
for r in $(seq "$rounds"); do
  # Alternate which side goes first, so neither always gets the warmer machine.
  if (( r % 2 )); then order="off on"; else order="on off"; fi
  for side in $order; do
    if [[ $side == off ]]; then
      read -r rps n ticks < <(round "$off_port" "$off_pid")
      total_off=$(awk -v a="$total_off" -v b="$rps" 'BEGIN {print a + b}')
      req_off=$((req_off + n))
      ticks_off=$((ticks_off + ticks))
    else
      scraper &
      scraper_pid=$!
      read -r rps n ticks < <(round "$on_port" "$on_pid")
      kill "$scraper_pid" 2>/dev/null || true
      wait "$scraper_pid" 2>/dev/null || true
      total_on=$(awk -v a="$total_on" -v b="$rps" 'BEGIN {print a + b}')
      req_on=$((req_on + n))
      ticks_on=$((ticks_on + ticks))
    fi
    awk -v r="$r" -v s="$side" -v rps="$rps" -v n="$n" -v t="$ticks" -v hz="$tick" 'BEGIN {
      printf "round %d  metrics %-3s  %8.0f req/s  %6.2f us CPU/request\n", r, s, rps, t / hz / n * 1e6
    }'
  done
done
awk -v on="$total_on" -v off="$total_off" -v n="$rounds" 'BEGIN {
  printf "mean: metrics off %.0f req/s, on %.0f req/s, ratio on/off %.3f\n", off / n, on / n, on / off
}'
awk -v ron="$req_on" -v roff="$req_off" -v ton="$ticks_on" -v toff="$ticks_off" -v hz="$tick" 'BEGIN {
  con = ton / hz / ron * 1e6; coff = toff / hz / roff * 1e6
  printf "CPU per request: metrics off %.2f us, on %.2f us, ratio on/off %.3f\n", coff, con, con / coff
}'
scraped=$(curl -s "http://127.0.0.1:$metrics_port/metrics" | grep -E '^tarnwel_http_requests_total\{route="/health",status="200"\}')
echo "counted by the metrics side: $scraped"
