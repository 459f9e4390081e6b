#!/usr/bin/env bash
# Side-by-side load comparison with nginx in alternating rounds, so that the
# ratio holds on a shared, noisy machine: each round measures, one cell after
# the other, our GET /health, nginx's /health with its access log off and
# with it on, our POST /geo/distance and nginx's fixed reply of the same size
# for it. Every cell is wrk -t1 -c<conns> for <duration>; each prints
# requests/s, p99 latency and the server's CPU time per request (user +
# system, all its threads; steadier than requests/s when other work shares
# the cores), and each round our requests/s ratios to nginx.
#
# Our server runs twice at once, with IO_THREADS=2 and IO_THREADS=1, and each
# round measures both (on a 2-core box the two I/O threads compete with wrk,
# which takes a core of its own). nginx runs one worker; the request log of
# ours and nginx's access log (when on) go to files, one line per request.
#
# Usage: bench/wrk/alternating_vs_nginx.sh <path/to/tarnwel-engine> [rounds=2] [duration=10s] [conns=64]
# Needs wrk and nginx (Debian: wrk, nginx-light). Loopback only; stops by itself.
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [rounds] [duration] [conns]}
rounds=${2:-2}
duration=${3:-10s}
conns=${4:-64}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cells.sh"
work=$(mktemp -d /tmp/tarnwel-alt-XXXXXX)

ours2_port=$(free_port)
ours1_port=$(free_port)
quiet_port=$(free_port)
logged_port=$(free_port)

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

IO_THREADS=2 PORT=$ours2_port "$bin" >"$work/requests-2.log" 2>"$work/stderr-2.log" &
pids+=($!)
ours2_pid=$!
IO_THREADS=1 PORT=$ours1_port "$bin" >"$work/requests-1.log" 2>"$work/stderr-1.log" &
pids+=($!)
ours1_pid=$!

health_body='{"service":"tarnwel-engine","status":"healthy","time":"2026-01-01T00:00:00Z"}\n'
distance_body='{"distance_km":360.749,"distance_m":360748.82}\n'
locations="
    location = /health { default_type application/json; return 200 '$health_body'; }
    location = /geo/distance { default_type application/json; return 200 '$distance_body'; }"
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$quiet_port;
    access_log off;$locations
  }
  server {
    listen 127.0.0.1:$logged_port;
    access_log $work/nginx/access.log;$locations
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" &
pids+=($!)
nginx_pid=$!

source "$here/../../tests/deploy/wait_port.sh"
for port in "$ours2_port" "$ours1_port" "$quiet_port" "$logged_port"; do
  wait_port "$port"
done

nginx_worker=$(pgrep -P "$nginx_pid" | head -1)

row() { printf '%-5s %-3s %-14s %8s %7s %6s | %-20s %8s %7s %6s %6s\n' "$@"; }
row round io ours req/s p99ms cpu/r nginx req/s p99ms cpu/r ratio
for round in $(seq 1 "$rounds"); do
  for io in 2 1; do
    port_var="ours${io}_port"
    pid_var="ours${io}_pid"
    ours_port=${!port_var}
    ours_pid=${!pid_var}
    read -r h_rps h_p99 h_cpu < <(measure "$ours_port" /health "$ours_pid")
    read -r q_rps q_p99 q_cpu < <(measure "$quiet_port" /health "$nginx_worker")
    read -r l_rps l_p99 l_cpu < <(measure "$logged_port" /health "$nginx_worker")
    read -r g_rps g_p99 g_cpu < <(measure "$ours_port" /geo/distance "$ours_pid")
    read -r n_rps n_p99 n_cpu < <(measure "$quiet_port" /geo/distance "$nginx_worker")
    row "$round" "$io" "GET /health" "$h_rps" "$h_p99" "$h_cpu" "/health, log off" "$q_rps" \
      "$q_p99" "$q_cpu" "$(ratio "$h_rps" "$q_rps")"
    row "" "" "" "" "" "" "/health, log on" "$l_rps" "$l_p99" "$l_cpu" "$(ratio "$h_rps" "$l_rps")"
    row "" "" "POST /geo/dist" "$g_rps" "$g_p99" "$g_cpu" "fixed reply" "$n_rps" "$n_p99" \
      "$n_cpu" "$(ratio "$g_rps" "$n_rps")"
  done
done
echo "(ratio = ours / nginx requests/s; io = our IO_THREADS; cpu/r = server CPU us per request;" \
  "wrk -t1 -c$conns, $duration cells)"
echo "request log lines: IO_THREADS=2 $(wc -l <"$work/requests-2.log")," \
  "IO_THREADS=1 $(wc -l <"$work/requests-1.log"); nginx access log $(wc -l <"$work/nginx/access.log")"
