#!/usr/bin/env bash
# How our server scales with I/O threads next to nginx with as many workers.
# For each thread count T (default 1 2 4) both servers run pinned with
# taskset to cores 0..T-1 (ours IO_THREADS=T, request log to a file; nginx
# T workers, a fixed reply of our reply's size, access log off) and wrk runs
# pinned to other cores (CLIENT_CPUS). Each round measures, one cell after
# the other, GET /health and POST /geo/distance, plain (one request in
# flight per connection) and pipelined x8 (pipeline.lua: the client sends
# eight at once, so it stays out of the way), on ours and then on nginx.
# The cells of a round follow each other within a minute, so the per-round
# ratio ours / nginx holds on a shared machine where absolute figures drift;
# the summary gives the median of the per-round ratios of requests/s and of
# server CPU time per request (user + system, all threads or workers).
#
# Then, unless SYSCALLS=0, one more cell per configuration with
# `perf stat -e syscalls:sys_enter_*` attached to the server: receives
# (recvfrom/recvmsg/readv/read), sends (sendto/sendmsg/writev), writes
# (write: our request log; nginx logs nothing), epoll_wait and futex calls,
# each per request.
#
# Unless GO_PEER=0, and when `go` is installed, a fixed-reply peer on Go's
# net/http (go_peer/main.go, GOMAXPROCS=T, the same reply bytes as nginx's)
# runs pinned the same way and is measured right after nginx in each cell;
# the summary then also gives our ratios to it. It is built once, with no
# network (standard library only), into GO_BUILD_DIR (default
# <build>/go-peer, beside the binary's build tree), which holds its GOCACHE.
#
# With BASELINE=<another build>, that build runs too, pinned the same way,
# and each round measures it right after ours: the summary then also gives
# its medians, so that a change is judged against nginx in the same rounds.
#
# Usage: bench/wrk/threads_vs_nginx.sh <path/to/tarnwel-engine> [rounds=3] [duration=5s] [conns=64]
# Environment: THREADS="1 2 4", CLIENT_CPUS=8-14, WRK_THREADS=4, SYSCALLS=1,
# BASELINE=<path/to/an earlier tarnwel-engine>, GO_PEER=1, GO_BUILD_DIR.
# Needs wrk, nginx (Debian: wrk, nginx-light), taskset; perf for the
# system-call counts; golang-go for the Go peer. Loopback only; stops by itself.
set -euo pipefail

bin=${1:?usage: $0 <path/to/tarnwel-engine> [rounds] [duration] [conns]}
rounds=${2:-3}
duration=${3:-5s}
conns=${4:-64}
threads_list=${THREADS:-1 2 4}
client_cpus=${CLIENT_CPUS:-8-14}
wrk_threads=${WRK_THREADS:-4}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cells.sh"
source "$here/../../tests/deploy/wait_port.sh"
work=$(mktemp -d /tmp/tarnwel-threads-XXXXXX)

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# CPU ticks of a list of processes (all their threads).
ticks_of() {
  local sum=0 pid
  for pid in "$@"; do sum=$((sum + $(cpu_ticks "$pid"))); done
  echo "$sum"
}

# cell <port> <path> <plain|pipe> <server pids...>: one wrk run; prints
# "<requests/s> <p99 ms> <server CPU us per request> <requests>".
cell() {
  local port=$1 path=$2 mode=$3
  shift 3
  local args=("-t$wrk_threads" "-c$conns" "-d$duration" --latency)
  if [[ $mode == pipe ]]; then
    args+=(-s "$here/pipeline.lua")
  elif [[ $path == /geo/distance ]]; then
    args+=(-s "$here/geo_distance.lua")
  fi
  local out before after
  before=$(ticks_of "$@")
  out=$(taskset -c "$client_cpus" wrk "${args[@]}" "http://127.0.0.1:$port$path")
  after=$(ticks_of "$@")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "warning: errors or non-2xx replies from port $port on $path" >&2
  fi
  awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" '
    function ms(t) {
      if (t ~ /us$/) return substr(t, 1, length(t) - 2) / 1000
      if (t ~ /ms$/) return substr(t, 1, length(t) - 2) + 0
      if (t ~ /s$/) return substr(t, 1, length(t) - 1) * 1000
      return t
    }
    $1 == "99%" { p99 = ms($2) }
    /requests in/ { n = $1 }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%.0f %.2f %.2f %d\n", rps, p99, (a - b) / hz * 1e6 / n, n }' <<<"$out"
}

start_nginx() {
  local t=$1 port=$2 dir="$work/nginx-$1"
  local health='{"service":"tarnwel-engine","status":"healthy","time":"2026-01-01T00:00:00Z"}\n'
  local distance='{"distance_km":360.749,"distance_m":360748.82}\n'
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
worker_processes $t;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
  access_log off;
  server {
    listen 127.0.0.1:$port;
    location = /health { default_type application/json; return 200 '$health'; }
    location = /geo/distance { default_type application/json; return 200 '$distance'; }
  }
}
CONF
  taskset -c "0-$((t - 1))" nginx -p "$dir" -c "$dir/nginx.conf" &
  pids+=($!)
}

health_reply='{"service":"tarnwel-engine","status":"healthy","time":"2026-01-01T00:00:00Z"}'$'\n'
distance_reply='{"distance_km":360.749,"distance_m":360748.82}'$'\n'

# Builds the Go peer once; prints its path, or nothing without Go.
build_go_peer() {
  [[ ${GO_PEER:-1} == 0 ]] && return 0
  command -v go >/dev/null || { echo "go not found: no Go peer" >&2; return 0; }
  local dir=${GO_BUILD_DIR:-$(cd "$(dirname "$bin")/../.." && pwd)/go-peer}
  mkdir -p "$dir"
  if [[ ! -x $dir/go-peer || $here/go_peer/main.go -nt $dir/go-peer ]]; then
    GOCACHE=$dir/cache GOPATH=$dir/gopath GOFLAGS= GOPROXY=off GO111MODULE=off \
      go build -o "$dir/go-peer" "$here/go_peer/main.go" >&2 || return 0
  fi
  echo "$dir/go-peer"
}
go_peer=$(build_go_peer)

baseline=${BASELINE:-}
declare -A ours_pid ours_port base_pid base_port nginx_port nginx_workers go_pid go_port
for t in $threads_list; do
  ours_port[$t]=$(free_port)
  IO_THREADS=$t PORT=${ours_port[$t]} taskset -c "0-$((t - 1))" "$bin" \
    >"$work/requests-$t.log" 2>"$work/stderr-$t.log" &
  pids+=($!)
  ours_pid[$t]=$!
  if [[ -n $baseline ]]; then
    base_port[$t]=$(free_port)
    IO_THREADS=$t PORT=${base_port[$t]} taskset -c "0-$((t - 1))" "$baseline" \
      >"$work/base-requests-$t.log" 2>"$work/base-stderr-$t.log" &
    pids+=($!)
    base_pid[$t]=$!
    wait_port "${base_port[$t]}"
  fi
  if [[ -n $go_peer ]]; then
    go_port[$t]=$(free_port)
    GOMAXPROCS=$t PORT=${go_port[$t]} HEALTH_REPLY=$health_reply DISTANCE_REPLY=$distance_reply \
      taskset -c "0-$((t - 1))" "$go_peer" 2>"$work/go-$t.log" &
    pids+=($!)
    go_pid[$t]=$!
    wait_port "${go_port[$t]}"
  fi
  nginx_port[$t]=$(free_port)
  start_nginx "$t" "${nginx_port[$t]}"
  nginx_master=$!
  wait_port "${ours_port[$t]}"
  wait_port "${nginx_port[$t]}"
  for _ in $(seq 1 100); do
    [[ $(pgrep -c -P "$nginx_master") -ge $t ]] && break
    sleep 0.05
  done
  nginx_workers[$t]=$(pgrep -P "$nginx_master" | tr '\n' ' ')
done

row() { printf '%-5s %-2s %-13s %-5s | %8s %6s %6s | %8s %6s %6s | %5s %5s\n' "$@"; }
row round T request mode "ours r/s" p99ms cpu/r "nginx r/s" p99ms cpu/r rps cpu
results="$work/results"
: >"$results"
for round in $(seq 1 "$rounds"); do
  for t in $threads_list; do
    for path in /health /geo/distance; do
      for mode in plain pipe; do
        # shellcheck disable=SC2086
        read -r or op oc _ < <(cell "${ours_port[$t]}" "$path" "$mode" "${ours_pid[$t]}")
        if [[ -n $baseline ]]; then
          read -r br bp bc _ < <(cell "${base_port[$t]}" "$path" "$mode" "${base_pid[$t]}")
        fi
        # shellcheck disable=SC2086
        read -r nr np nc _ < <(cell "${nginx_port[$t]}" "$path" "$mode" ${nginx_workers[$t]})
        rr=$(ratio "$or" "$nr")
        cr=$(ratio "$oc" "$nc")
        row "$round" "$t" "$path" "$mode" "$or" "$op" "$oc" "$nr" "$np" "$nc" "$rr" "$cr"
        echo "ours $t $path $mode $rr $cr $op $np" >>"$results"
        if [[ -n $go_peer ]]; then
          read -r gr gp gc _ < <(cell "${go_port[$t]}" "$path" "$mode" "${go_pid[$t]}")
          row "" "" "(Go peer)" "" "" "" "" "$gr" "$gp" "$gc" "$(ratio "$or" "$gr")" "$(ratio "$oc" "$gc")"
          echo "vs-go $t $path $mode $(ratio "$or" "$gr") $(ratio "$oc" "$gc") $op $gp" >>"$results"
        fi
        if [[ -n $baseline ]]; then
          rr=$(ratio "$br" "$nr")
          cr=$(ratio "$bc" "$nc")
          row "" "" "(baseline)" "" "$br" "$bp" "$bc" "" "" "" "$rr" "$cr"
          echo "base $t $path $mode $rr $cr $bp $np" >>"$results"
        fi
      done
    done
  done
done

echo
echo "medians over $rounds rounds (ours / nginx; rps: requests/s ratio, cpu: CPU per request ratio;"
echo "p99: median p99 ms ours vs nginx; build vs-go: ours / the Go peer, p99 ours vs Go's)"
printf '%-8s %-2s %-13s %-5s | %5s %5s | %7s %7s\n' build T request mode rps cpu "p99 ms" "nginx"
builds=ours
[[ -n $baseline ]] && builds="ours base"
summaries=$builds
[[ -n $go_peer ]] && summaries="$summaries vs-go"
for t in $threads_list; do
  for path in /health /geo/distance; do
    for mode in plain pipe; do
      for b in $summaries; do
        awk -v b="$b" -v t="$t" -v p="$path" -v m="$mode" '
          function median(a, n,   i, j, x) {
            for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
          }
          $1 == b && $2 == t && $3 == p && $4 == m { n++; r[n] = $5; c[n] = $6; o[n] = $7; g[n] = $8 }
          END { printf "%-8s %-2s %-13s %-5s | %5.2f %5.2f | %7.2f %7.2f\n", b, t, p, m, median(r, n), median(c, n), median(o, n), median(g, n) }' "$results"
      done
    done
  done
done
echo "(wrk -t$wrk_threads -c$conns, $duration cells, client on cores $client_cpus," \
  "servers on cores 0..T-1)"

[[ ${SYSCALLS:-1} == 0 ]] && exit 0
command -v perf >/dev/null || { echo "perf not found: no system-call counts"; exit 0; }
events=recvfrom,recvmsg,readv,read,sendto,sendmsg,writev,write,epoll_wait,futex
perf_events=$(tr ',' '\n' <<<"$events" | sed 's/^/syscalls:sys_enter_/' | paste -sd,)
echo
echo "system calls per request (perf stat on the server during one $duration cell)"
printf '%-6s %-2s %-13s %-5s | %6s %6s %6s %6s %6s\n' server T request mode recv send write epoll futex
for t in $threads_list; do
  for path in /health /geo/distance; do
    for mode in plain pipe; do
      for server in $builds nginx; do
        if [[ $server == ours ]]; then
          port=${ours_port[$t]}
          plist=${ours_pid[$t]}
        elif [[ $server == base ]]; then
          port=${base_port[$t]}
          plist=${base_pid[$t]}
        else
          port=${nginx_port[$t]}
          plist=${nginx_workers[$t]}
        fi
        perf stat -x, -e "$perf_events" -p "$(tr ' ' ',' <<<"$plist" | sed 's/,$//')" \
          -o "$work/perf.txt" 2>/dev/null &
        perf_pid=$!
        sleep 0.3
        # shellcheck disable=SC2086
        read -r _ _ _ n < <(cell "$port" "$path" "$mode" $plist)
        kill -INT "$perf_pid"
        wait "$perf_pid" 2>/dev/null || true
        awk -F, -v n="$n" -v s="$server" -v t="$t" -v p="$path" -v m="$mode" '
          $3 ~ /sys_enter_/ { sub(/.*sys_enter_/, "", $3); c[$3] = $1 + 0 }
          END {
            recv = c["recvfrom"] + c["recvmsg"] + c["readv"] + c["read"]
            send = c["sendto"] + c["sendmsg"] + c["writev"]
            printf "%-6s %-2s %-13s %-5s | %6.3f %6.3f %6.3f %6.3f %6.3f\n", s, t, p, m,
              recv / n, send / n, c["write"] / n, c["epoll_wait"] / n, c["futex"] / n
          }' "$work/perf.txt"
      done
    done
  done
done
echo "(counts include the 0.3 s before the cell starts and after it ends; recv counts" \
  "every read, the event loop's wake-up reads included)"
