#!/usr/bin/env bash
# Load comparison of tarnwel-engine against nginx serving fixed replies, both
# on loopback, with one wrk thread: GET /health and POST /geo/distance at 64
# and 256 connections. Prints requests/s of each and our ratio to nginx, and
# the CPU time each server spent per request (user + system, all threads).
#
# Usage: bench/wrk/health_vs_nginx.sh <path/to/tarnwel-engine> [duration]
# Needs wrk and nginx (Debian: wrk, nginx-light). Builds nothing itself. The
# request log of our server goes to a file in a temporary directory, as it
# would in production behind a log collector.
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [duration]}
duration=${2:-10s}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tarnwel-wrk-XXXXXX)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
ours_port=$(free_port)
nginx_port=$(free_port)

ours_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$ours_pid" ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

PORT=$ours_port "$bin" >"$work/requests.log" 2>"$work/stderr.log" &
ours_pid=$!

mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type application/json;
      return 200 '{"service":"tarnwel-engine","status":"healthy","time":"2026-01-01T00:00:00Z"}\n';
    }
    location = /geo/distance {
      default_type application/json;
      return 200 '{"distance_km":357.439,"distance_m":357439.33}\n';
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" &
nginx_pid=$!

wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
wait_port "$ours_port"
wait_port "$nginx_port"

# CPU time (user + system, in clock ticks) of a process and its threads;
# for nginx, of its worker.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
nginx_worker() { pgrep -P "$nginx_pid" | head -1; }

# measure <pid> <port> <connections> <path> [lua script]: prints
# "<requests/s> <CPU microseconds per request>". CPU per request stays
# meaningful when other work shares the cores, where requests/s does not.
measure() {
  local args=(-t1 "-c$3" "-d$duration")
  [[ -n "${5:-}" ]] && args+=(-s "$5")
  local before after out
  before=$(cpu_ticks "$1")
  out=$(wrk "${args[@]}" "http://127.0.0.1:$2$4")
  after=$(cpu_ticks "$1")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "warning: non-2xx replies from port $2 on $4" >&2
  fi
  awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" '
    /requests in/ { n = $1 }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%s %.2f\n", rps, (a - b) / hz * 1e6 / n }' <<<"$out"
}

printf '%-20s %5s %10s %10s %6s %12s %12s %6s\n' endpoint conns ours/s nginx/s ratio \
  "ours cpu/req" "nginx cpu/req" ratio
for conns in 64 256; do
  for endpoint in "GET /health" "POST /geo/distance"; do
    path=${endpoint#* }
    script=""
    [[ "$path" == /geo/distance ]] && script="$here/geo_distance.lua"
    read -r ours ours_cpu < <(measure "$ours_pid" "$ours_port" "$conns" "$path" "$script")
    read -r theirs theirs_cpu < <(measure "$(nginx_worker)" "$nginx_port" "$conns" "$path" "$script")
    printf '%-20s %5s %10s %10s %5.2fx %10sus %10sus %5.2fx\n' "$endpoint" "$conns" \
      "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')" \
      "$ours_cpu" "$theirs_cpu" "$(awk -v a="$theirs_cpu" -v b="$ours_cpu" 'BEGIN { print a / b }')"
  done
done
echo "(cpu ratio = nginx CPU per request / ours: above 1 means we spend less)"
echo "request log lines written: $(wc -l <"$work/requests.log")"
