#!/usr/bin/env bash
# Resident memory of tarnwel-engine holding many idle keep-alive
# connections: starts the server, opens N connections (default 5000) from
# loopback, sends one GET /health on each and reads its reply, keeps them
# all open, then reads VmRSS from /proc/<pid>/status (at start, with the
# connections open, and once they have closed).
#
# Usage: bench/wrk/idle_connections.sh <path/to/tarnwel-engine> [connections]
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [connections]}
count=${2:-5000}
ulimit -n $((count + 1024))
work=$(mktemp -d /tmp/tarnwel-idle-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

PORT=$port "$bin" >"$work/requests.log" 2>"$work/stderr.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

rss() { awk '/^VmRSS:/ {print $2 " " $3}' "/proc/$pid/status"; }
echo "VmRSS at start: $(rss)"

python3 - "$port" "$count" "$pid" <<'PY'
import socket, sys, time
port, count, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
req = b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n"
socks = []
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(req)
    socks.append(s)
ok = 0
for s in socks:
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"\n}\n"[-2:]):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
        if data.count(b"\r\n\r\n") and data.endswith(b"}\n"):
            break
    ok += data.startswith(b"HTTP/1.1 200")
time.sleep(1)
with open(f"/proc/{pid}/status") as f:
    rss = [l.split()[1:] for l in f if l.startswith("VmRSS:")][0]
print(f"{ok} of {count} connections answered 200 and held open")
print(f"VmRSS with {count} idle keep-alive connections: {' '.join(rss)}")
for s in socks:
    s.close()
PY
sleep 1
echo "VmRSS 1 s after they closed: $(rss)"
