#!/usr/bin/env bash
# Wide purchases whose clients leave, on two builds of the server side by
# side (say, the commit before the fix and after it), in alternating rounds.
# Each server runs on two CPUs (taskset) with two search workers.
#
# Two clients post a 13 MB purchase of one product quoted by 200,000
# suppliers and close their connection LEAVE seconds (default 1) later;
# right after, a third posts a 12-line x 4-supplier purchase and waits.
#
#   cpu_after   CPU-seconds the process uses from the moment the two clients
#               have gone until WINDOW seconds (default 15) later, per
#               abandoned request (from /proc/<pid>/stat)
#   small       seconds to the 12-line purchase's answer and its status
#               (curl gives up after CAP seconds, default 60: "-" then)
#
# Usage: bench/admission/abandoned_wide.sh <before-binary> <after-binary> [bench-bin-dir] [rounds]
#   bench-bin-dir holds purchase_body_gen (default build/bench); rounds
#   default 2. Needs curl, taskset and python3 (to pick free ports).
# Loopback only; every server and client it starts is stopped before it exits.
set -euo pipefail

before=${1:?usage: $0 <before-binary> <after-binary> [bench-bin-dir] [rounds]}
after=${2:?usage: $0 <before-binary> <after-binary> [bench-bin-dir] [rounds]}
gen=${3:-build/bench}
rounds=${4:-2}
leave=${LEAVE:-1}
window=${WINDOW:-15}
cap=${CAP:-60}
cpus=${CPUS:-0,1}
work=$(mktemp -d /tmp/tarnwel-abandoned-XXXXXX)
server_pid=""
clients=()

cleanup() {
  for p in "${clients[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$gen/purchase_body_gen" 1 200000 1 >"$work/wide.json"
"$gen/purchase_body_gen" 12 4 2 >"$work/small.json"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_server() {
  port=$(free_port)
  PORT=$port SEARCH_WORKERS=2 IO_THREADS=2 taskset -c "$cpus" "$1" >"$work/stdout" 2>"$work/stderr" &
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

round() {
  start_server "$1"
  local url="http://127.0.0.1:$port/purchase/optimize"
  for _ in 1 2; do
    post -m "$leave" --data-binary "@$work/wide.json" "$url" &
    clients+=($!)
  done
  wait "${clients[@]}" 2>/dev/null || true
  clients=()
  local t0 t1 small
  t0=$(cpu_ticks "$server_pid")
  small=$(post -m "$cap" -w '%{http_code} %{time_total}' --data-binary "@$work/small.json" "$url" || true)
  local spent
  spent=$(awk -v s="${small#* }" -v w="$window" 'BEGIN { r = w - s; print (r > 0 ? r : 0) }')
  sleep "$spent"
  t1=$(cpu_ticks "$server_pid")
  stop_server
  awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v small="$small" \
    'BEGIN { split(small, a, " "); printf "cpu_after=%.2f/request small=%s/%s", d / hz / 2, (a[1] == "000" ? "-" : a[1]), a[2] }'
}

for r in $(seq "$rounds"); do
  echo "round $r before: $(round "$before")"
  echo "round $r after:  $(round "$after")"
done
