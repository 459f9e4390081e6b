# Sourced by the deploy test scripts: wait_port PORT waits up to 30 s for
# something to accept connections on 127.0.0.1:PORT (a node or engine start
# on a loaded machine can take seconds); it fails (status 1,
# which ends a script under `set -e`) when nothing does.
wait_port() {
  for _ in $(seq 1 600); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}
