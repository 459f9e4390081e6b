#!/usr/bin/env bash
# What a request can make the server hold or do beyond the bytes it sends,
# measured on two builds side by side in alternating rounds (say, the commit
# before a fix and after it). Each scenario runs on a freshly started server
# with two I/O threads, under a 4 GiB address-space limit so that a runaway
# build fails instead of taking the machine's memory.
#
#   rank8     one 8 MB POST /dispatch/rank of empty technicians: status, reply
#             size, peak and idle resident memory
#   buy2      one 2 MB POST /purchase/optimize whose reply multiplies a long
#             supplier name by every product (attack.py purchase-amplify)
#   idle4     four 400 KB rank requests of empty technicians (26 MB replies), then the resident
#             memory at idle against its start
#   headers   640 connections each sending ~1 MiB of header and waiting
#   health    /health p50/p99/max while four clients post a 32 KiB purchase
#             whose reply is tens of MB
#   metrics   20,000 idle connections to METRICS_PORT, /health probes meanwhile
#   half      20,000 half-sent requests on the service port, probes meanwhile
#
# Usage: bench/request_cost/faults.sh <before-binary> <after-binary> [rounds=1]
# SCENARIOS picks some (default all). SERVER_CPUS pins each server to those
# CPUs (a taskset list such as 2,3; default unpinned), so that its threads
# compete for the cores as they would in a small container; CLIENT_CPUS pins
# the clients likewise, to keep them off the server's, and PROBE_CPUS the
# process that probes /health in the health scenario. Extra environment
# (REQUEST_MEMORY_LIMIT_MB and the like) is passed on to both servers.
# Loopback only.
set -euo pipefail

before=${1:?usage: $0 <before-binary> <after-binary> [rounds]}
after=${2:?usage: $0 <before-binary> <after-binary> [rounds]}
rounds=${3:-1}
scenarios=${SCENARIOS:-rank8 buy2 idle4 headers health metrics half}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
attack="$py $here/attack.py"
[[ -n "${CLIENT_CPUS:-}" ]] && attack="taskset -c $CLIENT_CPUS $attack"
work=$(mktemp -d /tmp/tarnwel-cost-XXXXXX)
server_pid=""
pin=()
[[ -n "${SERVER_CPUS:-}" ]] && pin=(taskset -c "$SERVER_CPUS")

cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

$attack body rank-empty 8000000 >"$work/rank8.json"
$attack body rank-empty 400000 >"$work/rank1.json"
$attack body purchase-amplify 2000000 >"$work/buy2.json"
$attack body purchase-amplify 32768 >"$work/buy32k.json"

free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_server <binary>: sets port, mport and server_pid; waits for /health.
start_server() {
  port=$(free_port)
  mport=$(free_port)
  PORT=$port METRICS_PORT=$mport IO_THREADS=2 SEARCH_WORKERS=2 \
    "${pin[@]}" prlimit --as=$((4 << 30)) "$1" >"$work/stdout" 2>"$work/stderr" &
  server_pid=$!
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health" && return 0
    sleep 0.05
  done
  echo "server $1 did not start" >&2
  exit 1
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

run() {
  local scenario=$1 bin=$2
  start_server "$bin"
  case $scenario in
    rank8) $attack memory "$server_pid" "$port" /dispatch/rank "$work/rank8.json" ;;
    buy2) $attack memory "$server_pid" "$port" /purchase/optimize "$work/buy2.json" ;;
    idle4) $attack idle "$server_pid" "$port" /dispatch/rank "$work/rank1.json" 4 ;;
    headers) $attack headers "$server_pid" "$port" 640 1000 ;;
    health) $attack health "$port" /purchase/optimize "$work/buy32k.json" 4 10 ;;
    metrics) $attack flood "$server_pid" "$port" "$mport" 20000 5 ;;
    half) $attack flood "$server_pid" "$port" "$port" 20000 5 ;;
  esac
  kill -0 "$server_pid" 2>/dev/null || echo "  (server exited: $(tail -c 300 "$work/stderr"))"
  stop_server
}

for r in $(seq "$rounds"); do
  order=(before after)
  if ((r % 2 == 0)); then order=(after before); fi
  for s in $scenarios; do
    for name in "${order[@]}"; do
      bin=$before
      [[ $name == after ]] && bin=$after
      printf "%-8s %-7s %s\n" "$s" "$name" "$(run "$s" "$bin")"
    done
  done
done
