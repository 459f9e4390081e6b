#!/usr/bin/python3
"""Every query of the Grafana dashboard names metrics the running service
exports, with labels those metrics carry.

usage: check_dashboard.py <tarnwel-engine> <dashboard.json>... [--rules <alerts.yml>]

Starts the binary with METRICS_PORT on free loopback ports, sends one
request to each route (so every labelled series exists), scrapes /metrics
and checks each expression: it must name at least one metric (a name the
exposition declares with # TYPE, or a histogram's _bucket, _count or _sum),
every name must be exported, and every label it matches on or groups by
must be a label of that metric (job and instance are Prometheus's own).
Prints one line per problem; exits 1 if there is any.
"""
import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.request

import yaml
from held_ports import held_ports

METRIC = re.compile(r"\b((?:tarnwel|process)_[a-zA-Z0-9_]*)\b(\{[^}]*\})?")
GROUPING = re.compile(r"\b(?:by|without)\s*\(([^)]*)\)")
MATCHER = re.compile(r"([a-zA-Z_][a-zA-Z0-9_]*)\s*(?:=~|!~|!=|=)")
SCRAPER_LABELS = {"job", "instance", "le"}


def scrape(binary):
    port, metrics_port = held_ports(2)
    env = {**os.environ, "PORT": str(port), "METRICS_PORT": str(metrics_port)}
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("tarnwel-engine did not start")
                time.sleep(0.05)
        for path, body in [("/health", None), ("/geo/distance", b"{}"), ("/geo/inside", b"{}"),
                           ("/dispatch/score", b"{}"), ("/dispatch/rank", b"{}"),
                           ("/purchase/optimize", b"{}"), ("/geo/distance", b"[]")]:
            req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body)
            try:
                urllib.request.urlopen(req, timeout=10).read()
            except urllib.error.HTTPError:
                pass
        with urllib.request.urlopen(f"http://127.0.0.1:{metrics_port}/metrics", timeout=10) as r:
            return r.read().decode()
    finally:
        proc.kill()
        proc.wait(timeout=10)


def exported(text):
    """Metric name -> label names seen on its samples."""
    types = dict(re.findall(r"^# TYPE (\S+) (\S+)$", text, re.M))
    names = {}
    for name, kind in types.items():
        suffixes = ["_bucket", "_count", "_sum"] if kind == "histogram" else [""]
        if kind == "summary":
            suffixes = ["", "_count", "_sum"]
        for s in suffixes:
            names[name + s] = set()
    for m in re.finditer(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{([^}]*)\})? ", text, re.M):
        if m.group(1) in names and m.group(2):
            names[m.group(1)].update(re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="', m.group(2)))
    return names


def check(expr, where, names, problems):
    found = METRIC.findall(expr)
    if not found:
        problems.append(f"{where}: names no metric of the service: {expr}")
        return
    labels_used = set()
    for name, matchers in found:
        if name not in names:
            problems.append(f"{where}: {name} is not exported")
            continue
        for label in MATCHER.findall(matchers or ""):
            if label not in names[name] | SCRAPER_LABELS:
                problems.append(f"{where}: {name} has no label {label}")
        labels_used |= names[name]
    for group in GROUPING.findall(expr):
        for label in (g.strip() for g in group.split(",") if g.strip()):
            if label not in labels_used | SCRAPER_LABELS:
                problems.append(f"{where}: groups by {label}, which none of its metrics has")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    binary, files = argv[1], argv[2:]
    rules = []
    if "--rules" in files:
        i = files.index("--rules")
        rules, files = files[i + 1:], files[:i]
    names = exported(scrape(binary))
    problems, count = [], 0
    for path in files:
        dash = json.load(open(path))
        for panel in dash["panels"]:
            for target in panel.get("targets", []):
                count += 1
                check(target["expr"], f"{os.path.basename(path)}: {panel['title']!r}", names,
                      problems)
    for path in rules:
        for group in yaml.safe_load(open(path))["groups"]:
            for rule in group["rules"]:
                if "up{" in rule["expr"]:
                    continue  # Prometheus's own series
                count += 1
                check(rule["expr"], f"{os.path.basename(path)}: {rule['alert']}", names, problems)
    for p in problems:
        print(p)
    print(f"{count} queries against {len(names)} exported names: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
