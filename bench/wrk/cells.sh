# Shared by the alternating comparisons: sourced, not run. Defines
#   free_port            prints a free loopback TCP port
#   cpu_ticks <pid>      CPU time (user + system, clock ticks) of a process and its threads
#   measure <port> <path> <server pid>
#                        one wrk cell (wrk -t1 -c$conns -d$duration --latency; POST
#                        /geo/distance through geo_distance.lua); prints
#                        "<requests/s> <p99 in ms> <server CPU us per request>"
#   ratio <a> <b>        prints a / b with two decimals
# The caller sets conns and duration.
cells_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {
  local args=(-t1 "-c$conns" "-d$duration" --latency)
  [[ "$2" == /geo/distance ]] && args+=(-s "$cells_dir/geo_distance.lua")
  local out before after
  before=$(cpu_ticks "$3")
  out=$(wrk "${args[@]}" "http://127.0.0.1:$1$2")
  after=$(cpu_ticks "$3")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "warning: errors or non-2xx replies from port $1 on $2" >&2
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
    END { printf "%.0f %.2f %.1f\n", rps, p99, (a - b) / hz * 1e6 / n }' <<<"$out"
}

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
