#!/usr/bin/env bash
# Resident memory of tarnwel-engine holding many idle keep-alive
# connections: starts the server, warms it (64 connections of 4 requests
# each, so that code pages and per-thread buffers are in before the figure
# at start), opens N connections (default 5000) from loopback, sends one
# GET /health on each and reads its reply, keeps them all open, then closes
# them. Prints VmRSS and RssAnon (the process's own anonymous memory, the
# part that connections take) from /proc/<pid>/status: at start, with the
# connections open, and every 0.5 s for 2 s after they have closed.
#
# Usage: bench/wrk/idle_connections.sh <path/to/tarnwel-engine> [connections]
# IO_THREADS passes through to the server. SERVER_CPUS and CLIENT_CPUS, when
# set, pin the server and the client (taskset lists, e.g. 0-5 and 8-14).
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [connections]}
count=${2:-5000}
ulimit -n $((count + 1024))
work=$(mktemp -d /tmp/tarnwel-idle-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
server_pin=()
client_pin=()
[[ -n "${SERVER_CPUS:-}" ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n "${CLIENT_CPUS:-}" ]] && client_pin=(taskset -c "$CLIENT_CPUS")

PORT=$port "${server_pin[@]}" "$bin" >"$work/requests.log" 2>"$work/stderr.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

"${client_pin[@]}" python3 - "$port" "$count" "$pid" <<'PY'
import socket, sys, time
port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
req = b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n"

def memory():
    with open(f"/proc/{pid}/status") as f:
        fields = dict(l.split(":", 1) for l in f if l.startswith(("VmRSS:", "RssAnon:")))
    return f"VmRSS {fields['VmRSS'].strip()}, RssAnon {fields['RssAnon'].strip()}"

def answered(s):
    data = b""
    while not (b"\r\n\r\n" in data and data.endswith(b"}\n")):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.startswith(b"HTTP/1.1 200")

for _ in range(64):
    s = socket.create_connection(("127.0.0.1", port))
    for _ in range(4):
        s.sendall(req)
        answered(s)
    s.close()
time.sleep(1.5)
print(f"at start, warm: {memory()}")
socks = []
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(req)
    socks.append(s)
ok = sum(answered(s) for s in socks)
time.sleep(1)
print(f"{ok} of {count} connections answered 200 and held open")
print(f"with {count} idle keep-alive connections: {memory()}")
for s in socks:
    s.close()
closed = time.monotonic()
for after in (0.5, 1, 1.5, 2):
    time.sleep(max(0, closed + after - time.monotonic()))
    print(f"{after} s after they closed: {memory()}")
PY
