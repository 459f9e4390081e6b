#!/usr/bin/env bash
# Three tarnwel-engine replicas behind nginx (deploy/nginx/tarnwel-engine.conf,
# pointed at free loopback ports), all run as the current user from a
# temporary directory; no system configuration is read or touched.
#
#   1. Prints requests/s through nginx with one, two and three replicas
#      (alternating rounds, every nginx running side by side). Printed only:
#      on a shared machine these are figures, not pass/fail criteria.
#   2. Drives load through the three-replica nginx with wrk, stops one
#      replica with a signal mid-run, starts it again, and fails unless every
#      client request got a 200: no "Non-2xx or 3xx responses", no socket
#      errors, no non-200 status counted by load.lua; and unless the
#      restarted replica served requests again. With SIGKILL, a POST the
#      replica had when it died is not sent on (the configuration retries
#      only what a replica did not start), so its client gets nginx's 502:
#      up to one per client connection (32) is allowed, nothing else.
#
# Usage: nginx_failover.sh <tarnwel-engine> [--signal KILL|TERM] [--rounds N]
#                          [--no-scaling]
#   --signal  how the replica is stopped (default KILL); TERM checks a
#             graceful drain.
# Needs nginx, wrk and /usr/bin/python3 (to hold free ports).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:?usage: $0 <tarnwel-engine> [--signal KILL|TERM] [--rounds N] [--no-scaling]}
shift
signal=KILL
rounds=2
scaling=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --signal) signal=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-scaling) scaling=0; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d /tmp/tarnwel-nginx-XXXXXX)
declare -a replica_pid=() nginx_pid=()
wrk_pid=""
cleanup() {
  for p in "${replica_pid[@]}" $wrk_pid; do
    [[ -n "$p" ]] && kill -KILL "$p" 2>/dev/null || true
  done
  # TERM, not KILL: an nginx master stops its workers only when it may.
  for p in "${nginx_pid[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  # The port holder waits for its input to end, which only our exit does.
  kill "${port_holder_PID:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Held until this script exits (held_ports.py): a stopped replica's port
# stays ours until it is started again.
coproc port_holder { /usr/bin/python3 "$here/held_ports.py" 6; }
read -r -a ports <&"${port_holder[0]}"
replica_port=("${ports[@]:0:3}")
front_port=("${ports[@]:3:3}")

# shellcheck source=wait_port.sh
source "$here/wait_port.sh"

# start_replica <index>: request log appended to replica<index>.log.
start_replica() {
  PORT=${replica_port[$1]} "$bin" >>"$work/replica$1.log" 2>>"$work/replica$1.err" &
  replica_pid[$1]=$!
  wait_port "${replica_port[$1]}"
}

# The deployed config with its replicas moved to our ports, its listener to
# front port <n-1>, and only the first <n> replicas kept.
front_config() {
  local n=$1 dir="$work/nginx$1"
  mkdir -p "$dir"
  awk -v n="$n" -v listen="127.0.0.1:${front_port[$n-1]}" \
      -v p1="${replica_port[0]}" -v p2="${replica_port[1]}" -v p3="${replica_port[2]}" '
    /^ *server 127\.0\.0\.1:808[1-3] / {
      kept++
      if (kept > n) next
      sub(/127\.0\.0\.1:8081/, "127.0.0.1:" p1)
      sub(/127\.0\.0\.1:8082/, "127.0.0.1:" p2)
      sub(/127\.0\.0\.1:8083/, "127.0.0.1:" p3)
    }
    /^ *listen 8080;/ { sub(/8080/, listen) }
    { print }' "$root/deploy/nginx/tarnwel-engine.conf" >"$dir/tarnwel-engine.conf"
  if [[ $(grep -c "server 127.0.0.1:" "$dir/tarnwel-engine.conf") -ne $n ]] ||
     ! grep -q "listen 127.0.0.1:${front_port[$n-1]};" "$dir/tarnwel-engine.conf"; then
    echo "deploy/nginx/tarnwel-engine.conf no longer has the lines this test rewrites" >&2
    exit 1
  fi
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include $dir/tarnwel-engine.conf;
}
CONF
}

# run_wrk <front index> <duration> <output file>
run_wrk() {
  wrk -t2 -c32 "-d$2" --timeout 5s -s "$here/load.lua" "http://127.0.0.1:${front_port[$1]}/" >"$3" 2>&1
}

# Client-side failures in a wrk output: socket errors plus failed replies
# (non-200 as counted by load.lua, which includes wrk's "Non-2xx or 3xx").
failures() {
  awk '
    /Non-2xx or 3xx responses:/ { non2xx = $NF }
    /Socket errors:/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) socket += $i + 0 }
    /^non-200 replies:/ { non200 = $3; counted = 1 }
    END {
      if (!counted) { print "load.lua did not report" > "/dev/stderr"; print 1; exit }
      print socket + (non200 > non2xx ? non200 : non2xx)
    }' "$1"
}
requests_of() { awk '/requests in/ { print $1 }' "$1"; }
rps_of() { awk '/^Requests\/sec:/ { print $2 }' "$1"; }

for i in 0 1 2; do start_replica "$i"; done
for n in 1 2 3; do
  front_config "$n"
  nginx -p "$work/nginx$n" -c "$work/nginx$n/nginx.conf" -e "$work/nginx$n/error.log" &
  nginx_pid+=($!)
  wait_port "${front_port[$n-1]}"
done
if ! grep -q '"status":"healthy"' < <(exec 3<>"/dev/tcp/127.0.0.1/${front_port[2]}";
    printf 'GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3; cat <&3); then
  echo "GET /health through nginx did not reach a replica" >&2
  exit 1
fi

status=0
if [[ $scaling -eq 1 ]]; then
  echo "requests/s through nginx (wrk -t2 -c32, 2 s per run, rounds alternate):"
  declare -A sum=()
  for round in $(seq 1 "$rounds"); do
    line="  round $round:"
    for n in 1 2 3; do
      run_wrk $((n - 1)) 2s "$work/scale.out"
      rps=$(rps_of "$work/scale.out")
      line+=$(printf '  %d replica(s) %9s' "$n" "$rps")
      sum[$n]=$(awk -v a="${sum[$n]:-0}" -v b="$rps" 'BEGIN { print a + b }')
      if [[ $(failures "$work/scale.out") -ne 0 ]]; then
        echo "failed requests with $n replica(s):" >&2
        cat "$work/scale.out" >&2
        status=1
      fi
    done
    echo "$line"
  done
  echo "  mean:   " "$(for n in 1 2 3; do
    awk -v s="${sum[$n]}" -v r="$rounds" -v n="$n" 'BEGIN { printf "  %d replica(s) %9.0f", n, s / r }'
  done)"
fi

# Failover: wrk for 12 s; replica 2 is stopped at 3 s and started again at 6 s.
before_kill=$(wc -l <"$work/replica1.log")
run_wrk 2 12s "$work/failover.out" &
wrk_pid=$!
sleep 3
victim=${replica_pid[1]}
kill "-$signal" "$victim"
for _ in $(seq 1 100); do kill -0 "$victim" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$victim" 2>/dev/null; then
  echo "replica 2 still runs 10 s after SIG$signal" >&2
  status=1
fi
wait "$victim" 2>/dev/null || true
served_before_stop=$(($(wc -l <"$work/replica1.log") - before_kill))
sleep 3
after_restart=$(wc -l <"$work/replica1.log")
start_replica 1
wait "$wrk_pid" || true
wrk_pid=""
served_after_restart=$(($(wc -l <"$work/replica1.log") - after_restart))

failed=$(failures "$work/failover.out")
# The 502s among the non-200 statuses load.lua lists (it lists the first 40
# or so, enough for the bound below).
lost=$(awk '/^non-200 replies:/ { for (i = 4; i <= NF; i++) n += ($i == "502") } END { print n + 0 }' \
  "$work/failover.out")
echo "failover (SIG$signal to replica 2 at 3 s, restarted at 6 s, wrk -t2 -c32 -d12s):"
sed 's/^/  | /' "$work/failover.out"
echo "  requests: $(requests_of "$work/failover.out"), failed client requests: $failed" \
  "(502: $lost)"
if [[ $signal == KILL && $failed -eq $lost && $lost -le 32 ]]; then
  echo "  the $lost 502s are requests the killed replica had in flight"
  failed=0
fi
echo "  replica 2 served $served_before_stop before the stop and $served_after_restart after the restart"
if [[ $failed -ne 0 ]]; then status=1; fi
if [[ $served_before_stop -eq 0 || $served_after_restart -eq 0 ]]; then
  echo "replica 2 did not serve load both before the stop and after the restart" >&2
  status=1
fi
exit $status
