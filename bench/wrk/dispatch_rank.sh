#!/usr/bin/env bash
# Load figure for POST /dispatch/rank: starts the server given as the first
# argument on a free loopback port, checks one request, runs wrk with one
# thread and 64 connections for DURATION seconds (default 10), prints wrk's
# summary and stops the server it started.
#
#   bench/wrk/dispatch_rank.sh build/src/app/tarnwel-engine [DURATION]
set -euo pipefail

bin=${1:?usage: $0 path/to/tarnwel-engine [duration-seconds]}
duration=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PORT=$port "$bin" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  if curl -fs "http://127.0.0.1:$port/health" >/dev/null; then break; fi
  sleep 0.05
done

url="http://127.0.0.1:$port/dispatch/rank"
# One second at one connection first: every reply must be 200.
smoke=$(wrk -t1 -c1 -d1s -s "$here/dispatch_rank.lua" "$url")
if ! grep -q 'non-200 replies: 0$' <<<"$smoke"; then
  echo "smoke check failed:" >&2
  echo "$smoke" >&2
  exit 1
fi

wrk -t1 -c64 -d"${duration}s" --latency -s "$here/dispatch_rank.lua" "$url"
