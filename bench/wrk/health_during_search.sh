#!/usr/bin/env bash
# GET /health latency while purchase searches run: wrk (one thread, 8
# connections) on /health first alone, then while two clients keep posting a
# 1000-customer OR-Library instance (capc by default, the longest search) to
# POST /purchase/optimize, one request after another. The searches run on the
# worker pool, so the connection threads keep answering the probe. Prints the
# p99 (and p50) latency of /health before and during, and how many searches
# completed meanwhile.
#
# Usage: bench/wrk/health_during_search.sh <path/to/tarnwel-engine> [duration] [instance]
# Needs wrk, curl and python3 (for bench/uflp/to_request.py).
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [duration] [instance]}
duration=${2:-10s}
instance=${3:-capc}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/tarnwel-health-XXXXXX)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
server_pid=""
loaders=()
cleanup() {
  touch "$work/stop"
  for p in "${loaders[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

PORT=$port "$bin" >"$work/requests.log" 2>"$work/stderr.log" &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.05
done
python3 "$root/bench/uflp/to_request.py" "$root/tests/data/uflp/$instance.txt" >"$work/body.json" 2>/dev/null

# wrk's latency line for a percentile, e.g. "99%" -> "2.10ms".
percentile() { awk -v p="$2" '$1 == p { print $2 }' "$1"; }

wrk -t1 -c8 -d"$duration" --latency "http://127.0.0.1:$port/health" >"$work/before.txt"

# Two clients, each posting the instance back to back until told to stop
# (at most 1000 requests each).
search_loop() {
  local k=0
  while [[ ! -e "$work/stop" && $k -lt 1000 ]]; do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
      --data-binary "@$work/body.json" "http://127.0.0.1:$port/purchase/optimize" >>"$work/searches.$1"
    k=$((k + 1))
  done
}
search_loop 1 &
loaders+=($!)
search_loop 2 &
loaders+=($!)
sleep 1  # both searches under way
wrk -t1 -c8 -d"$duration" --latency "http://127.0.0.1:$port/health" >"$work/during.txt"
touch "$work/stop"
wait "${loaders[@]}" 2>/dev/null || true
loaders=()

done_searches=$(cat "$work"/searches.* 2>/dev/null | grep -c '^200 ' || true)
mean_search=$(cat "$work"/searches.* 2>/dev/null | awk '$1 == 200 { s += $2; n++ } END { if (n) printf "%.3f", s / n; else print "-" }')
printf "%-8s %10s %10s %12s\n" phase p50 p99 requests/s
printf "%-8s %10s %10s %12s\n" before "$(percentile "$work/before.txt" 50%)" "$(percentile "$work/before.txt" 99%)" \
  "$(awk '/^Requests\/sec/ { print $2 }' "$work/before.txt")"
printf "%-8s %10s %10s %12s\n" during "$(percentile "$work/during.txt" 50%)" "$(percentile "$work/during.txt" 99%)" \
  "$(awk '/^Requests\/sec/ { print $2 }' "$work/during.txt")"
echo "searches of $instance completed with 200 during the run: $done_searches (mean $mean_search s each, 2 clients)"
