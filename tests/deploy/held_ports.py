"""Loopback ports for the servers a test starts, kept from everyone else.

A port that was merely free a moment ago can be taken before the server
binds it: by another test picking a free port the same way, or by any
connection whose local port the kernel chooses. So each port stays bound
(never listening) with SO_REUSEADDR set for as long as the test runs: the
kernel then gives it to no bind to port 0 and to no connection, while a
server that sets SO_REUSEADDR too (tarnwel-engine, nginx, node, Python's
http.server) can still bind it, listen, and bind it again after a restart.

    from held_ports import held_ports
    api, page = held_ports(2)          # held until this process exits

Run as a script, `held_ports.py N` prints N such ports on one line and holds
them until its standard input ends (a shell script runs it as a coprocess,
so the ports are let go when the script exits).
"""
import socket
import sys

_held = []


def held_ports(n):
    ports = []
    for _ in range(n):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        _held.append(s)
        ports.append(s.getsockname()[1])
    return ports


if __name__ == "__main__":
    print(" ".join(str(p) for p in held_ports(int(sys.argv[1]))), flush=True)
    sys.stdin.read()
