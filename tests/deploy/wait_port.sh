# Sourced by the deploy test scripts: wait_port PORT waits up to 10 s for
# something to accept connections on 127.0.0.1:PORT; it fails (status 1,
# which ends a script under `set -e`) when nothing does.
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}
