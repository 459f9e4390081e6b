#!/usr/bin/env bash
# The three faults of a busy search pool, measured on two builds of the
# server side by side (say, the commit before the fix and after it), in
# alternating rounds:
#
#   left      CPU-seconds the process uses in the 10 s after four clients
#             sent a hard 100-line x 100-supplier purchase and closed their
#             connection 0.2 s later (from /proc/<pid>/stat).
#   crowd     100 concurrent hard 200-line x 60-supplier purchases, sent
#             20 ms apart: status and seconds to the answer of the 15th and
#             the 100th, how many got 503, the slowest 200 (curl gives up
#             after CAP seconds: "-" then).
#   small     seconds to answer a two-line purchase sent 1 s after 30 hard
#             ones (CAP again).
#   rank      GET /health latency (wrk -t1 -c4, 10 s) while two clients post
#             a 46 MB /dispatch/rank body (200,000 technicians) back to back.
#
# "Hard" bodies have amounts near the top of the double range, so that every
# search runs to its 10-second budget (purchase_body_gen ... hard).
#
# Usage: bench/admission/faults.sh <before-binary> <after-binary> [bench-bin-dir] [rounds]
#   bench-bin-dir holds purchase_body_gen and rank_body_gen (default build/bench);
#   rounds (default 2) of left and rank, one of small and crowd. Environment:
#   SCENARIOS (default "left rank small crowd") picks some; CAP (default 90)
#   is how long curl waits for a search.
# Needs curl, wrk and python3 (to pick free ports). Loopback only; every
# server and client it starts is stopped before it exits.
set -euo pipefail

before=${1:?usage: $0 <before-binary> <after-binary> [bench-bin-dir] [rounds]}
after=${2:?usage: $0 <before-binary> <after-binary> [bench-bin-dir] [rounds]}
gen=${3:-build/bench}
rounds=${4:-2}
scenarios=${SCENARIOS:-left rank small crowd}
runs() { [[ " $scenarios " == *" $1 "* ]]; }
cap=${CAP:-90}
work=$(mktemp -d /tmp/tarnwel-faults-XXXXXX)
server_pid=""
clients=()

cleanup() {
  for p in "${clients[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$gen/purchase_body_gen" 100 100 1 hard >"$work/p100.json"
"$gen/purchase_body_gen" 200 60 2 hard >"$work/p200.json"
"$gen/purchase_body_gen" 2 3 3 >"$work/small.json"
"$gen/rank_body_gen" 200000 >"$work/rank_body.json"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_server <binary>: sets port and server_pid, waits until /health answers.
start_server() {
  port=$(free_port)
  PORT=$port "$1" >"$work/stdout" 2>"$work/stderr" &
  server_pid=$!
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health" && return 0
    sleep 0.05
  done
  echo "server $1 did not start" >&2
  exit 1
}

stop_server() {
  for p in "${clients[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  clients=()
  server_pid=""
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
post() { curl -s -o /dev/null -H 'Content-Type: application/json' "$@"; }

left() {
  start_server "$1"
  local url="http://127.0.0.1:$port/purchase/optimize"
  for _ in 1 2 3 4; do
    post -m 0.2 --data-binary "@$work/p100.json" "$url" &
    clients+=($!)
  done
  wait "${clients[@]}" 2>/dev/null || true
  clients=()
  local t0 t1
  t0=$(cpu_ticks "$server_pid")
  sleep 10
  t1=$(cpu_ticks "$server_pid")
  awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", d / hz }'
  stop_server
}

crowd() {
  start_server "$1"
  local url="http://127.0.0.1:$port/purchase/optimize"
  : >"$work/crowd"
  for i in $(seq 100); do
    { post -m "$cap" -w "$i %{http_code} %{time_total}\n" --data-binary "@$work/p200.json" "$url" \
        >>"$work/crowd" || true; } &
    clients+=($!)
    sleep 0.02
  done
  wait "${clients[@]}" 2>/dev/null || true
  clients=()
  stop_server
  # The 15th and the 100th as "status/seconds", then the 503 count and the
  # slowest 200.
  awk '$1 == 15 || $1 == 100 { r[$1] = ($2 == "000" ? "-" : $2 "/" $3) }
       $2 == 503 { busy++ }
       $2 == 200 && $3 > slow { slow = $3 }
       END { printf "%s %s %d %s", r[15], r[100], busy, (slow ? slow : "-") }' "$work/crowd" | tr ' ' /
}

small() {
  start_server "$1"
  local url="http://127.0.0.1:$port/purchase/optimize"
  for _ in $(seq 30); do
    post -m "$cap" --data-binary "@$work/p200.json" "$url" &
    clients+=($!)
  done
  sleep 1
  post -m 60 -w "%{http_code}/%{time_total}" --data-binary "@$work/small.json" "$url" || printf -- "-"
  stop_server
}

rank() {
  start_server "$1"
  touch "$work/go"
  for c in 1 2; do
    {
      k=0
      while [[ -e "$work/go" && $k -lt 100 ]]; do
        post -m 60 -w "%{http_code} %{time_total}\n" --data-binary "@$work/rank_body.json" \
          "http://127.0.0.1:$port/dispatch/rank" >>"$work/ranktimes.$c" || true
        k=$((k + 1))
      done
    } &
    clients+=($!)
  done
  sleep 2  # both uploads under way
  # A stalled probe must count as a latency, not as a timeout.
  wrk -t1 -c4 -d10s --timeout 10s --latency "http://127.0.0.1:$port/health" >"$work/wrk"
  rm -f "$work/go"
  wait "${clients[@]}" 2>/dev/null || true
  clients=()
  stop_server
  local p50 p99 max ranks
  p50=$(awk '$1 == "50%" { print $2 }' "$work/wrk")
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk")
  max=$(awk '$1 == "Latency" { print $4 }' "$work/wrk")
  # Rank replies with 200, and their mean seconds.
  ranks=$(cat "$work"/ranktimes.* | awk '$1 == 200 { s += $2; n++ } END { if (n) printf "%d@%.2fs", n, s / n; else print "0" }')
  rm -f "$work"/ranktimes.*
  printf "%s/%s/%s/%s" "$p50" "$p99" "$max" "$ranks"
}

binary() { if [[ $1 == before ]]; then echo "$before"; else echo "$after"; fi; }

printf "%-6s %-7s %s\n" scenario build figures
for r in $(seq "$rounds"); do
  order=(before after)
  if ((r % 2 == 0)); then order=(after before); fi
  for name in "${order[@]}"; do
    if runs left; then
      printf "%-6s %-7s cpu_s_after_leaving=%s\n" left "$name" "$(left "$(binary "$name")")"
    fi
    if runs rank; then
      printf "%-6s %-7s health_p50/p99/max/rank200s@mean=%s\n" rank "$name" "$(rank "$(binary "$name")")"
    fi
  done
done
for name in before after; do
  if runs small; then
    printf "%-6s %-7s status/seconds=%s\n" small "$name" "$(small "$(binary "$name")")"
  fi
  if runs crowd; then
    printf "%-6s %-7s 15th/100th/n503/slowest200=%s\n" crowd "$name" "$(crowd "$(binary "$name")")"
  fi
done
