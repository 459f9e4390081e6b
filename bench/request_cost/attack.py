#!/usr/bin/python3
"""Hostile clients for bench/request_cost/faults.sh, each run against a server
already listening on 127.0.0.1. Every subcommand prints one line of figures.

  body KIND BYTES            writes an attack body to standard output:
                             rank-empty (technicians all {}), purchase-amplify
                             (a long supplier name of '<', written six times as
                             long, allocated to every product)
  memory PID PORT PATH FILE  posts FILE once; the reply's status and size, the
                             server's peak and idle resident memory (MiB)
  idle PID PORT PATH FILE N  posts FILE N times, then the resident memory at
                             idle before and after (MiB)
  headers PID PORT CONNS KIB  CONNS connections each send KIB KiB of header
                             and wait; resident memory while they wait (MiB)
                             and the /health probes meanwhile
  health PORT PATH FILE C S  /health p50/p99/max (ms) over S seconds while C
                             clients post FILE back to back
  flood PID PORT TARGET N S  N idle connections to TARGET (a port), then
                             /health probes on PORT for S seconds: failures and
                             the slowest probe
"""
import os, resource, socket, sys, threading, time


def rss_mib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def post(port, path, body, timeout=120):
    """Status and body length of one POST on a fresh connection; 0 when the
    connection failed or closed without a reply."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        head = (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
        s.sendall(head + body)
        data = bytearray()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    except OSError:
        return 0, 0
    finally:
        s.close()
    if not data.startswith(b"HTTP/1.1 "):
        return 0, 0
    status = int(data[9:12])
    end = data.find(b"\r\n\r\n")
    return status, len(data) - end - 4


def probe(port, timeout=2.0):
    """Seconds for one GET /health on a fresh connection, or None on failure."""
    t0 = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = s.recv(4096)
        s.close()
        if not data.startswith(b"HTTP/1.1 200"):
            return None
    except OSError:
        return None
    return time.monotonic() - t0


def probes(port, seconds, every=0.05):
    lat, failed = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = probe(port)
        if t is None:
            failed += 1
        else:
            lat.append(t)
        time.sleep(every)
    return lat, failed


def cpu_list(text):
    """The CPUs of a taskset-style list such as 5 or 2,3 or 8-11."""
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def pct(lat, q):
    if not lat:
        return float("nan")
    lat = sorted(lat)
    return lat[min(len(lat) - 1, int(q * len(lat)))] * 1000


def body(kind, size):
    if kind == "rank-empty":
        head = b'{"ticket":{"id":1,"location_latitude":-23.5,"location_longitude":-46.6},"technicians":['
        n = (size - len(head) - 2) // 3
        return head + b",".join([b"{}"] * n) + b"]}"
    if kind == "purchase-amplify":
        # Half the body is one supplier name, the other half products.
        name = b"<" * (size // 2)
        per = len(b'{"product_name":"p00000"},') + len(b'{"product_name":"p00000","price":1},')
        n = (size - len(name) - 120) // per
        items = b",".join(b'{"product_name":"p%05d"}' % i for i in range(n))
        quotes = b",".join(b'{"product_name":"p%05d","price":1}' % i for i in range(n))
        return (b'{"items_demanded":[' + items + b'],"supplier_quotes":[{"supplier_name":"' + name +
                b'","freight":1,"delivery_days":1,"items":[' + quotes + b']}]}')
    raise SystemExit("unknown body kind " + kind)


def main():
    cmd = sys.argv[1]
    a = sys.argv[2:]
    if cmd == "body":
        sys.stdout.buffer.write(body(a[0], int(a[1])))
    elif cmd == "memory":
        pid, port, path, data = int(a[0]), int(a[1]), a[2], open(a[3], "rb").read()
        start = rss_mib(pid)
        status, length = post(port, path, data)
        time.sleep(1)
        alive = os.path.exists(f"/proc/{pid}")
        peak = rss_mib(pid, "VmHWM") if alive else float("nan")
        idle = rss_mib(pid) if alive else float("nan")
        print(f"body={len(data)/2**20:.2f}MiB status={status} reply={length/2**20:.1f}MiB "
              f"start={start:.0f} peak={peak:.0f} idle={idle:.0f}MiB peak/body={peak*2**20/len(data):.0f}"
              f"{'' if alive else ' SERVER DIED'}")
    elif cmd == "idle":
        pid, port, path, data, n = int(a[0]), int(a[1]), a[2], open(a[3], "rb").read(), int(a[4])
        start = rss_mib(pid)
        statuses = [post(port, path, data)[0] for _ in range(n)]
        time.sleep(2)
        print(f"statuses={statuses} idle_before={start:.0f} peak={rss_mib(pid, 'VmHWM'):.0f} "
              f"idle_after={rss_mib(pid):.0f}MiB")
    elif cmd == "headers":
        pid, port, conns, kib = int(a[0]), int(a[1]), int(a[2]), int(a[3])
        start = rss_mib(pid)
        socks = []
        line = b"X-Pad: " + b"a" * 1000 + b"\r\n"
        block = b"GET /health HTTP/1.1\r\nHost: x\r\n" + line * kib
        def fill(part):
            for _ in range(part):
                try:
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    s.setblocking(False)
                    try:
                        s.send(block)
                    except OSError:
                        pass
                    socks.append(s)
                except OSError:
                    pass
        ts = [threading.Thread(target=fill, args=(conns // 8,)) for _ in range(8)]
        for t in ts: t.start()
        for t in ts: t.join()
        time.sleep(2)
        held = rss_mib(pid)
        lat, failed = probes(port, 3)
        print(f"conns={len(socks)} start={start:.0f} held={held:.0f}MiB "
              f"health_p99={pct(lat, .99):.1f}ms failed={failed}")
        for s in socks: s.close()
    elif cmd == "health":
        port, path, data, clients, seconds = int(a[0]), a[1], open(a[2], "rb").read(), int(a[3]), float(a[4])
        # The clients are processes of their own: reading their replies must
        # not hold up the probes of this one. PROBE_CPUS gives the probing
        # process CPUs of its own (the clients keep the ones it started on),
        # so that its own wait for a CPU is not counted as the server's.
        probe_cpus = os.environ.get("PROBE_CPUS", "")
        client_cpus = os.sched_getaffinity(0)
        if probe_cpus:
            os.sched_setaffinity(0, cpu_list(probe_cpus))
        base, _ = probes(port, seconds, every=0.01)
        deadline = time.monotonic() + seconds + 0.5
        kids = []
        reader, writer = os.pipe()
        for _ in range(clients):
            kid = os.fork()
            if kid == 0:
                os.sched_setaffinity(0, client_cpus)
                os.close(reader)
                got = []
                while time.monotonic() < deadline:
                    got.append(str(post(port, path, data)[0]))
                os.write(writer, (" ".join(got) + "\n").encode())
                os._exit(0)
            kids.append(kid)
        os.close(writer)
        time.sleep(0.5)
        lat, failed = probes(port, seconds, every=0.01)
        for k in kids:
            os.waitpid(k, 0)
        statuses = {}
        for s in os.fdopen(reader).read().split():
            statuses[s] = statuses.get(s, 0) + 1
        print(f"unloaded_p99={pct(base, .99):.1f}ms loaded_p50={pct(lat, .5):.1f} "
              f"p99={pct(lat, .99):.1f} max={pct(lat, 1):.1f}ms failed={failed} posts={statuses}")
    elif cmd == "flood":
        pid, port, target, n, seconds = int(a[0]), int(a[1]), int(a[2]), int(a[3]), float(a[4])
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        socks, refused = [], 0
        half = b"POST /geo/distance HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{" if target == port else b""
        # One process cannot hold more descriptors than the server may, so a
        # second one holds half of them.
        child = os.fork()
        mine = n // 2 if child == 0 else n - n // 2
        for _ in range(mine):
            try:
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", target))
                socks.append(s)
            except OSError:
                refused += 1
        time.sleep(0.5)
        for s in socks:
            if half:
                try: s.send(half)
                except OSError: pass
        if child == 0:
            time.sleep(seconds + 1)
            os._exit(0)
        lat, failed = probes(port, seconds)
        os.waitpid(child, 0)
        print(f"held={len(socks)}*2 not_opened={refused} probes={len(lat)+failed} failed={failed} "
              f"slowest={pct(lat, 1):.0f}ms p99={pct(lat, .99):.1f}ms")
        for s in socks: s.close()
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
