#!/usr/bin/env bash
# Resident memory of the server and /health latency while many clients hold
# large request bodies open (see body_hold.cc), for two builds side by side:
# rounds alternate between them, each round on a freshly started server.
#
# Usage: bench/body_memory.sh <body_hold> <engine A> <clients A> [<engine B> <clients B>]
#                             [rounds=2] [body MiB=60] [hold s=5]
# BODY_MEMORY_LIMIT_MB, when set, is passed on to the servers.
# Example (a build of the starting commit as A, this tree as B):
#   bench/body_memory.sh build/bench/body_hold /tmp/before-srv/build/src/app/tarnwel-engine 20 \
#     build/src/app/tarnwel-engine 100
set -euo pipefail

driver=${1:?usage: $0 <body_hold> <engine A> <clients A> [<engine B> <clients B>] [rounds] [MiB] [hold s]}
engines=("${2:?engine A}")
clients=("${3:?clients A}")
shift 3
if [[ $# -ge 2 && -x "$1" ]]; then
  engines+=("$1")
  clients+=("$2")
  shift 2
fi
rounds=${1:-2}
mib=${2:-60}
hold=${3:-5}

server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

free_port() {
  local p
  for p in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  return 1
}

for ((r = 1; r <= rounds; r++)); do
  for i in "${!engines[@]}"; do
    port=$(free_port)
    PORT=$port "${engines[$i]}" >/dev/null 2>/dev/null &
    server_pid=$!
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
    printf 'round %d  %s\n  ' "$r" "${engines[$i]}"
    "$driver" "$port" "$server_pid" "${clients[$i]}" "$mib" "$hold"
    if ! kill -0 "$server_pid" 2>/dev/null; then echo "  server exited during the round"; fi
    cleanup
    server_pid=""
  done
done
