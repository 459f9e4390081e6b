#!/usr/bin/python3
"""Sends one request body to POST /dispatch/rank several times on one
keep-alive connection and prints, per request, the seconds from the first
byte sent to the last reply byte read, the status and a digest of the reply
body, then the server's CPU time per request (user + system, from its /proc
stat), and its peak and current resident memory (VmHWM, VmRSS of its /proc
status) after the last reply and after a pause.

Usage: large_rank_client.py <port> <server pid> <body file> [requests=4] [pause s=2]
"""
import hashlib
import os
import socket
import sys
import time


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, the 14th and 15th fields of the line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_reply(sock, buf):
    """Reads one reply with a Content-Length; returns (status, body bytes)."""
    view = memoryview(buf)
    have = 0
    while True:
        end = bytes(view[:have]).find(b"\r\n\r\n") if have else -1
        if end >= 0:
            break
        n = sock.recv_into(view[have:], 65536)
        if n == 0:
            raise EOFError("connection closed before the reply head")
        have += n
    head = bytes(view[:end]).decode("latin-1")
    status = int(head.split(" ", 2)[1])
    length = 0
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    total = end + 4 + length
    if total > len(buf):
        raise ValueError("reply larger than the read buffer")
    while have < total:
        n = sock.recv_into(view[have:total], total - have)
        if n == 0:
            raise EOFError("connection closed inside the reply body")
        have += n
    return status, bytes(view[end + 4 : total])


def main():
    port, pid, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    requests = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    pause = float(sys.argv[5]) if len(sys.argv) > 5 else 2.0
    with open(path, "rb") as f:
        body = f.read()
    head = (
        "POST /dispatch/rank HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\n"
        f"Content-Length: {len(body)}\r\n\r\n"
    ).encode()
    buf = bytearray(256 << 20)
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    cpu_before = cpu_seconds(pid)
    for i in range(requests):
        start = time.perf_counter()
        sock.sendall(head)
        sock.sendall(body)
        status, reply = read_reply(sock, buf)
        seconds = time.perf_counter() - start
        digest = hashlib.sha256(reply).hexdigest()[:16]
        print(f"request {i + 1}: {seconds:.3f} s  status {status}  reply {len(reply)} B  sha256 {digest}")
    print(f"server CPU per request: {(cpu_seconds(pid) - cpu_before) / requests:.3f} s")
    print(f"after the replies: VmHWM {status_kb(pid, 'VmHWM') / 1024:.0f} MiB  "
          f"VmRSS {status_kb(pid, 'VmRSS') / 1024:.0f} MiB")
    time.sleep(pause)
    print(f"after {pause:g} s idle on the open connection: VmRSS {status_kb(pid, 'VmRSS') / 1024:.0f} MiB")
    sock.close()
    time.sleep(pause)
    print(f"after {pause:g} s more, closed: VmRSS {status_kb(pid, 'VmRSS') / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
