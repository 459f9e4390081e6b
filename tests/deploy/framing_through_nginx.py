#!/usr/bin/python3
"""Sends the raw requests of tests/data/framing/cases.txt to one replica
directly and through nginx running deploy/nginx/tarnwel-engine.conf (its
upstream moved to the replica's port), and checks that each gets the
statuses its columns give, that a refused request's connection closes at
once, and that no request through nginx reaches the replica as more than one.

Usage: framing_through_nginx.py <tarnwel-engine> <nginx conf> <cases file>
Runs as the current user from a temporary directory; loopback only.
"""
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_front import Front  # noqa: E402


def unescape(text):
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            e = text[i + 1]
            if e == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\"}[e]
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


def read_cases(path):
    cases = []
    for line in open(path, encoding="latin-1"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        name, direct, proxied, raw = line.split("\t")
        cases.append((name, direct.split(), proxied.split(), unescape(raw)))
    return cases


STATUS = re.compile(rb"HTTP/1\.[01] (\d{3}) ")


def statuses(data):
    """Statuses of the replies in data, each reply's body skipped by its
    Content-Length (the service and nginx frame every reply here that way)."""
    found, pos = [], 0
    while True:
        m = STATUS.search(data, pos)
        if not m:
            return found
        found.append(m.group(1).decode())
        head_end = data.find(b"\r\n\r\n", m.end())
        if head_end < 0:
            return found
        length = re.search(rb"(?im)^content-length: *(\d+)", data[m.end():head_end])
        pos = head_end + 4 + (int(length.group(1)) if length else 0)


def exchange(port, raw, want):
    """Sends raw without closing the sending side; reads until `want`
    replies came and, after a refusal, the server closed; otherwise until
    one more second passed with nothing new. Returns (statuses, closed)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        s.sendall(raw)
    except OSError:
        pass  # closed early on a refused request: its reply is still there
    data, closed = b"", False
    refused = bool(want) and want[-1][0] in "45"
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        got_all = len(statuses(data)) >= len(want)
        s.settimeout(1 if got_all and not refused else max(0.05, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            if got_all:
                break
            continue
        except OSError:
            chunk = b""
        if not chunk:
            closed = True
            break
        data += chunk
    s.close()
    return statuses(data), closed


def settled_line_count(front, i):
    """How many lines replica i has logged, once no more came for 0.2 s: the
    line of a request is written after its reply, so a client that already
    has the reply may look before the line is there."""
    count, deadline = len(front.log(i)), time.monotonic() + 3
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = len(front.log(i))
        if now == count:
            break
        count = now
    return count


def main():
    engine, conf, cases_file = sys.argv[1:4]
    with Front(engine, conf, replicas=1) as front:
        failures = 0
        for name, direct, proxied, raw in read_cases(cases_file):
            got_direct, closed_direct = exchange(front.replica_ports[0], raw, direct)
            lines_before = settled_line_count(front, 0)
            got_proxied, _ = exchange(front.port, raw, proxied)
            reached = settled_line_count(front, 0) - lines_before
            problems = []
            if got_direct != direct:
                problems.append(f"service answered {got_direct or ['-']}, want {direct}")
            if got_proxied != proxied:
                problems.append(f"nginx answered {got_proxied or ['-']}, want {proxied}")
            if direct and direct[-1][0] in "45" and not closed_direct:
                problems.append("the service left the connection open after refusing")
            if reached > 1:
                problems.append(f"{reached} requests reached the replica through nginx")
            print(f"{'FAIL' if problems else 'ok  '} {name}: service {' '.join(got_direct) or '-'}, "
                  f"nginx {' '.join(got_proxied) or '-'}, reached the replica {reached}")
            for p in problems:
                print(f"       {p}")
            failures += bool(problems)
        print(f"{failures} failures")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
