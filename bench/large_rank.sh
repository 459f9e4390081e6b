#!/usr/bin/env bash
# End-to-end time and resident memory of a large POST /dispatch/rank, for one
# or two builds side by side: rounds alternate between them, each round on a
# freshly started server pinned to SERVER_CORES (default 0,1), the client
# (large_rank_client.py) pinned to CLIENT_CORES (default 4). Each round sends
# the body REQUESTS times (default 4) on one connection. Prints every round,
# then per build the median time of the first request and of the later ones,
# the server's CPU time per request, the median peak RSS, and the median of
# the per-round ratios B / A of the median request time. SERVER_CORES and
# CLIENT_CORES should be cores nothing else uses meanwhile.
#
# Usage: bench/large_rank.sh <body file> <engine A> [<engine B>] [rounds=3]
# The body: build/bench/rank_body_gen > /tmp/rank200k.json (51.8 MB).
# REQUEST_MEMORY_LIMIT_MB and BODY_MEMORY_LIMIT_MB, when set, are passed on.
set -euo pipefail

body=${1:?usage: $0 <body file> <engine A> [<engine B>] [rounds]}
engines=("${2:?engine A}")
shift 2
if [[ $# -ge 1 && -x "$1" ]]; then
  engines+=("$1")
  shift
fi
rounds=${1:-3}
server_cores=${SERVER_CORES:-0,1}
client_cores=${CLIENT_CORES:-4}
requests=${REQUESTS:-4}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
out=$(mktemp)

server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -f "$out"
}
trap cleanup EXIT

free_port() {
  "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

for ((r = 1; r <= rounds; r++)); do
  for i in "${!engines[@]}"; do
    port=$(free_port)
    PORT=$port taskset -c "$server_cores" "${engines[$i]}" >/dev/null 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
    echo "round $r  engine $i  ${engines[$i]}"
    taskset -c "$client_cores" "$python" "$here/large_rank_client.py" "$port" "$server_pid" \
      "$body" "$requests" 1 | tee -a >(sed "s/^/$r $i /" >>"$out") | sed 's/^/  /'
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
done
sleep 0.2

"$python" - "$out" "${#engines[@]}" <<'EOF'
import re, statistics, sys
lines = open(sys.argv[1]).read().splitlines()
n = int(sys.argv[2])
first, later, hwm, cpu, per_round = {}, {}, {}, {}, {}
for line in lines:
    r, e, rest = line.split(" ", 2)
    m = re.match(r"request (\d+): ([\d.]+) s", rest)
    if m:
        (first if m.group(1) == "1" else later).setdefault(int(e), []).append(float(m.group(2)))
        per_round.setdefault((int(r), int(e)), []).append(float(m.group(2)))
    m = re.search(r"server CPU per request: ([\d.]+) s", rest)
    if m:
        cpu.setdefault(int(e), []).append(float(m.group(1)))
    m = re.search(r"VmHWM (\d+) MiB", rest)
    if m:
        hwm.setdefault(int(e), []).append(int(m.group(1)))
for e in range(n):
    med = lambda xs: statistics.median(xs) if xs else float("nan")
    print(f"engine {e}: first request {med(first.get(e, [])):.3f} s, later ones "
          f"{med(later.get(e, [])):.3f} s, server CPU {med(cpu.get(e, [])):.3f} s per request, "
          f"peak RSS {med(hwm.get(e, [])):.0f} MiB")
if n == 2:
    ratios = []
    for (r, e), xs in per_round.items():
        if e == 1 and (r, 0) in per_round:
            ratios.append(statistics.median(xs) / statistics.median(per_round[(r, 0)]))
    print(f"B / A, median of per-round ratios of median request time: {statistics.median(ratios):.3f}")
EOF
