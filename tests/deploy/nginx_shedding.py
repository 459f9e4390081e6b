#!/usr/bin/python3
"""Load shedding and replica failures through the shipped nginx
configuration, with replicas of one search worker each.

  burst: two replicas, 16 budget-long purchases at once (more than the 12 the
    two admit), and meanwhile cheap requests on every route. Passes only when
    every cheap request got 200 (a replica shedding load must not be taken
    out of rotation, which would answer them 502) and every purchase 200 or
    503. Prints the replies by status per route.
  kill-in-flight: two replicas; a purchase is running on one when that one
    is killed (SIGKILL). Passes only when the purchase was not sent to the
    other replica (its client gets nginx's 502) while, once the dead replica
    is tried again, POST requests it refuses are answered by the other.

Usage: nginx_shedding.py <tarnwel-engine> <nginx conf> burst|kill-in-flight
"""
import collections
import http.client
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_front import Front  # noqa: E402


def hard_purchase():
    """Amounts near the top of the double range leave the search no sound
    bound: 40 lines from 3 suppliers keep it busy for its whole budget."""
    items = [{"product_name": f"p{j}", "qty": 1} for j in range(40)]
    quotes = [{"supplier_name": f"S{s}", "freight": 1e290,
               "items": [{"product_name": f"p{j}", "price": (1 + (j * 7 + s * 3) % 5) * 1e299}
                         for j in range(40)]} for s in range(3)]
    return json.dumps({"items_demanded": items, "supplier_quotes": quotes})


CHEAP = [
    ("GET", "/health", None),
    ("POST", "/geo/distance", '{"lat1":0,"lng1":0,"lat2":0,"lng2":1}'),
    ("POST", "/geo/inside", '{"lat":0,"lng":0.001,"center_lat":0,"center_lng":0}'),
    ("POST", "/dispatch/score", '{"ticket":{"priority":"high","category_skill_ids":[1]},'
     '"technicians":[{"id":7,"skill_ids":[1]}]}'),
    ("POST", "/dispatch/rank", '{"ticket":{"priority":"normal","category_skill_ids":[3]},'
     '"technicians":[{"id":1,"load":2},{"id":2}]}'),
    ("POST", "/purchase/optimize", '{"items_demanded":[{"product_name":"Cabo","qty":10}],'
     '"supplier_quotes":[{"supplier_name":"Alfa","freight":30,'
     '"items":[{"product_name":"cabo","price":2.5}]}]}'),
]


def call(port, method, path, body=None, timeout=70):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        c.request(method, path, body=body, headers=headers)
        r = c.getresponse()
        r.read()
        return r.status
    except OSError as e:
        return f"error: {e}"
    finally:
        c.close()


def scrape(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        c.request("GET", "/metrics")
        return c.getresponse().read().decode()
    except OSError:
        return ""
    finally:
        c.close()


def series(text, name):
    m = re.search(rf"^{re.escape(name)} ([0-9.e+-]+)$", text, re.M)
    return float(m.group(1)) if m else None


def burst(engine, conf):
    env = {"SEARCH_WORKERS": "1", "SEARCH_BUDGET_SECONDS": "2", "SEARCH_QUEUE_LIMIT": "5"}
    with Front(engine, conf, replicas=2, env=env) as front:
        replies = collections.defaultdict(collections.Counter)
        lock = threading.Lock()

        def record(route, status):
            with lock:
                replies[route][status] += 1

        body = hard_purchase()
        purchases = [threading.Thread(target=lambda: record(
            "hard POST /purchase/optimize", call(front.port, "POST", "/purchase/optimize", body)))
            for _ in range(16)]
        for t in purchases:
            t.start()
        time.sleep(0.3)
        stop = time.monotonic() + 4

        def cheap(offset):
            n = offset
            while time.monotonic() < stop:
                method, path, data = CHEAP[n % len(CHEAP)]
                record(f"{method} {path}", call(front.port, method, path, data, timeout=10))
                n += 1

        clients = [threading.Thread(target=cheap, args=(i,)) for i in range(4)]
        for t in clients:
            t.start()
        for t in clients + purchases:
            t.join()

        print("replies through nginx during the burst, by route and status:")
        failed = False
        for route in sorted(replies):
            counts = ", ".join(f"{s}: {n}" for s, n in sorted(replies[route].items(), key=str))
            print(f"  {route:32s} {counts}")
            allowed = {200, 503} if route.startswith("hard") else {200}
            if set(replies[route]) - allowed:
                failed = True
        if replies["hard POST /purchase/optimize"][503] == 0:
            print("no purchase was shed: the burst did not go over capacity")
            failed = True
        if failed:
            print(front.error_log())
        return 1 if failed else 0


def kill_in_flight(engine, conf):
    env = {"SEARCH_WORKERS": "1", "SEARCH_BUDGET_SECONDS": "10"}
    with Front(engine, conf, replicas=2, env=env, metrics=True) as front:
        result = {}
        t = threading.Thread(target=lambda: result.update(
            status=call(front.port, "POST", "/purchase/optimize", hard_purchase())))
        t.start()
        victim = None
        deadline = time.monotonic() + 10
        while victim is None and time.monotonic() < deadline:
            for i, port in enumerate(front.metrics_ports):
                if series(scrape(port), "tarnwel_search_workers_busy") == 1:
                    victim = i
            time.sleep(0.05)
        if victim is None:
            print("the purchase never started on a replica")
            return 1
        other = 1 - victim
        front.kill(victim)
        t.join(timeout=30)
        time.sleep(1)
        other_metrics = scrape(front.metrics_ports[other])
        busy = series(other_metrics, "tarnwel_search_workers_busy")
        queued = series(other_metrics, "tarnwel_search_queue_depth")
        purchases_seen = sum("/purchase/optimize" in line for line in front.log(other))
        print(f"purchase in flight on replica {victim} when it was killed: client got "
              f"{result.get('status')}; replica {other} then searching {busy}, queued {queued}, "
              f"purchases logged {purchases_seen}")
        failed = result.get("status") != 502 or busy != 0 or queued != 0 or purchases_seen != 0

        # Past fail_timeout the dead replica is tried again: it refuses the
        # connection and the POST goes to the other.
        time.sleep(5.5)
        statuses = [call(front.port, "POST", CHEAP[1][1], CHEAP[1][2]) for _ in range(4)]
        refused = front.error_log().count("Connection refused")
        print(f"POST /geo/distance with replica {victim} dead: {statuses}; "
              f"refused connections in nginx's log: {refused}")
        if statuses != [200] * 4 or refused == 0:
            failed = True
        if failed:
            print(front.error_log())
        return 1 if failed else 0


if __name__ == "__main__":
    engine, conf, mode = sys.argv[1:4]
    sys.exit({"burst": burst, "kill-in-flight": kill_in_flight}[mode](engine, conf))
