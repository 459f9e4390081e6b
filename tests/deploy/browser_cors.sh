#!/usr/bin/env bash
# A real browser calls the service from a page of another origin: headless
# Chromium loads tests/deploy/browser/page.html from a static server on one
# loopback port, and the page calls GET /health, POST /geo/distance,
# POST /dispatch/rank and POST /purchase/optimize (Content-Type
# application/json, so the browser sends a preflight first) on the service,
# listening on another port. Fails unless every reply shows in the page with
# its expected content, the service logged the preflights, and the control
# call (to a server sending no CORS headers) was refused by the browser.
#
# Then the page runs README.md's browser example (the ```js block after the
# "browser-example" marker, its localhost:8080 pointed at the service): its
# reply must show, and, through its engine() function, a refused body must
# surface X-Refusal-Reason and a body over the 1 MiB memory ceiling given to
# the service must surface Retry-After of the 503. The request log must show
# one preflight for /geo/distance and more POSTs after it: the browser kept
# the preflight's answer (Access-Control-Max-Age).
#
# Usage: browser_cors.sh <tarnwel-engine> [<README.md>]
# Needs chromium, node and /usr/bin/python3 (to hold free ports).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: $0 <tarnwel-engine> [<README.md>]}
readme=${2:-$here/../../README.md}
work=$(mktemp -d /tmp/tarnwel-browser-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  # The port holder waits for its input to end, which only our exit does.
  kill "${port_holder_PID:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Held until this script exits (held_ports.py).
coproc port_holder { /usr/bin/python3 "$here/held_ports.py" 3; }
read -r api_port page_port control_port <&"${port_holder[0]}"

# shellcheck source=wait_port.sh
source "$here/wait_port.sh"

# The README's example, as a function of the console it logs to that
# returns its engine().
{
  echo "async function readmeExample(console) {"
  awk '/<!-- browser-example/ {armed = 1; next}
       armed && /^```js/ {inside = 1; next}
       inside && /^```/ {exit}
       inside {print}' "$readme" | sed "s|http://localhost:8080|http://127.0.0.1:$api_port|g"
  echo "return engine;"
  echo "}"
} >"$work/readme_example.js"
grep -q 'fetch(' "$work/readme_example.js" || { echo "FAIL  no browser example in $readme"; exit 1; }

BODY_MEMORY_LIMIT_MB=1 PORT=$api_port "$bin" >"$work/requests.log" 2>"$work/engine.err" &
pids+=($!)
node "$here/browser/static_server.js" "$page_port" 90 "$work/readme_example.js" &
pids+=($!)
node "$here/browser/static_server.js" "$control_port" 90 &
pids+=($!)
for p in "$api_port" "$page_port" "$control_port"; do wait_port "$p"; done

url="http://127.0.0.1:$page_port/page.html?api=http://127.0.0.1:$api_port&control=http://127.0.0.1:$control_port"
mkdir -p "$work/profile"
timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --disable-dev-shm-usage --user-data-dir="$work/profile" \
  --virtual-time-budget=10000 --dump-dom "$url" >"$work/dom.html" 2>"$work/chromium.err" || {
  echo "chromium failed:" >&2
  tail -20 "$work/chromium.err" >&2
  exit 1
}

# The text of the element with this id, entities decoded.
element() {
  sed -n "s|.*<pre id=\"$1\">\(.*\)</pre>.*|\1|p" "$work/dom.html" |
    sed -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
}

status=0
expect() {  # expect <id> <extended regex>
  local got
  got=$(element "$1")
  if grep -Eq -- "$2" <<<"$got"; then
    echo "ok    $1: ${got:0:120}"
  else
    echo "FAIL  $1: got '${got:0:300}', want /$2/"
    status=1
  fi
}
grep -q 'data-done="yes"' "$work/dom.html" || { echo "FAIL  the page did not finish its calls"; status=1; }
expect health '^200 \{"service":"tarnwel-engine","status":"healthy","time":"[0-9T:Z-]+"\}$'
expect distance '^200 \{"distance_km":111\.195,"distance_m":111194\.93\}$'
expect rank '^200 \{"ranked":\[\{"technician_id":2,"technician_name":"Rui".*"technician_id":1,"technician_name":"Ana".*"load":2\}\]\}$'
expect purchase '^200 \{"best_cost":\{"strategy_name":"Melhor Custo \(Cesta Otimizada\)".*"allocation":\{"Cabo":"Gama","Disjuntor":"Beta"\}\}'
expect control '^ERROR: TypeError: Failed to fetch$'
expect readme '^\{"distance_km":111\.195,"distance_m":111194\.93\}$'
expect refused '^Error: lat1: expected a number, got false$'
expect busy '^Error: busy, retry in 5 s$'
if grep -q "ERROR" <(for id in health distance rank purchase readme; do element "$id"; done); then
  echo "FAIL  the browser refused a call to the service"
  status=1
fi
for path in /geo/distance /dispatch/rank /purchase/optimize; do
  if grep -Eq "OPTIONS [^ ]*$path" "$work/requests.log"; then
    echo "ok    preflight OPTIONS $path reached the service"
  else
    echo "FAIL  no preflight OPTIONS $path in the service's request log"
    status=1
  fi
done
preflights=$(grep -Ec "OPTIONS [^ ]*/geo/distance " "$work/requests.log" || true)
posts=$(grep -Ec "POST [^ ]*/geo/distance " "$work/requests.log" || true)
if [[ $preflights -eq 1 && $posts -ge 3 ]]; then
  echo "ok    /geo/distance: $posts POSTs after one preflight"
else
  echo "FAIL  /geo/distance: $preflights preflights for $posts POSTs, want 1 for at least 3"
  status=1
fi
if [[ $status -ne 0 ]]; then
  echo "--- request log"; cat "$work/requests.log"
  echo "--- page"; cat "$work/dom.html"
fi
exit $status
