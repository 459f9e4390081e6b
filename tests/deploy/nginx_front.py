"""Replicas of tarnwel-engine behind nginx running the shipped configuration
(deploy/nginx/tarnwel-engine.conf), for the deployment checks: the upstream
block is moved to the replicas' free loopback ports, the listener to
another; nothing else of the file changes. Everything runs as the current
user from a temporary directory.

    with Front(engine, conf, replicas=2, env={"SEARCH_WORKERS": "1"}) as f:
        f.port, f.replica_ports, f.kill(0), f.start(0), f.error_log()
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from held_ports import held_ports


def wait_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {port}")


def front_config(text, replica_ports, listen_port):
    """The configuration with its upstream servers replaced by one line per
    replica port (the first line's parameters kept) and its listener moved."""
    servers = re.findall(r"^( *server )127\.0\.0\.1:\d+( .*)$", text, re.M)
    if not servers or not re.search(r"^ *listen 8080;", text, re.M):
        raise SystemExit("the nginx configuration no longer has the lines this test rewrites")
    lines = [f"{servers[0][0]}127.0.0.1:{p}{servers[0][1]}" for p in replica_ports]
    text = re.sub(r"^ *server 127\.0\.0\.1:\d+ .*\n", "", text, flags=re.M)
    text = re.sub(r"^(upstream [a-z_]+ \{\n)", lambda m: m.group(1) + "\n".join(lines) + "\n",
                  text, count=1, flags=re.M)
    return re.sub(r"listen 8080;", f"listen 127.0.0.1:{listen_port};", text)


class Front:
    def __init__(self, engine, conf, replicas=1, env=None, metrics=False):
        self.engine, self.conf, self.env = engine, conf, dict(env or {})
        self.work = tempfile.mkdtemp(prefix="tarnwel-nginx-")
        ports = held_ports(2 * replicas + 1)
        self.replica_ports = ports[:replicas]
        self.metrics_ports = ports[replicas:2 * replicas] if metrics else []
        self.port = ports[-1]
        self.replicas = [None] * replicas
        self.nginx = None

    def __enter__(self):
        for i in range(len(self.replicas)):
            self.start(i)
        text = front_config(open(self.conf, encoding="utf-8").read(), self.replica_ports,
                            self.port)
        open(os.path.join(self.work, "tarnwel-engine.conf"), "w").write(text)
        temp = " ".join(f"{k}_temp_path {self.work}/{k};"
                        for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        open(os.path.join(self.work, "nginx.conf"), "w").write(
            f"daemon off; worker_processes 1; pid {self.work}/nginx.pid;\n"
            f"error_log {self.work}/error.log warn; events {{ worker_connections 1024; }}\n"
            f"http {{ access_log off; {temp} include {self.work}/tarnwel-engine.conf; }}\n")
        self.nginx = subprocess.Popen(["nginx", "-p", self.work, "-c",
                                       f"{self.work}/nginx.conf", "-e",
                                       f"{self.work}/error.log"])
        wait_port(self.port)
        return self

    def log_path(self, i):
        return os.path.join(self.work, f"replica{i}.log")

    def log(self, i):
        """The request log lines replica i wrote so far."""
        return open(self.log_path(i), "rb").read().decode("utf-8", "replace").splitlines()

    def error_log(self):
        return open(os.path.join(self.work, "error.log"), encoding="utf-8", errors="replace").read()

    def start(self, i):
        env = {**os.environ, **self.env, "PORT": str(self.replica_ports[i])}
        if self.metrics_ports:
            env["METRICS_PORT"] = str(self.metrics_ports[i])
        self.replicas[i] = subprocess.Popen(
            [self.engine], env=env, stdout=open(self.log_path(i), "ab"),
            stderr=open(os.path.join(self.work, f"replica{i}.err"), "ab"))
        wait_port(self.replica_ports[i])

    def kill(self, i, sig=signal.SIGKILL):
        self.replicas[i].send_signal(sig)
        self.replicas[i].wait(timeout=40)

    def __exit__(self, *exc):
        for p in self.replicas:
            if p and p.poll() is None:
                p.kill()
                p.wait()
        if self.nginx:
            # TERM, not KILL: an nginx master stops its workers only when it may.
            self.nginx.send_signal(signal.SIGTERM)
            try:
                self.nginx.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.nginx.kill()
        shutil.rmtree(self.work, ignore_errors=True)
