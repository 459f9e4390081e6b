"""The Python client and the Odoo adapter against the real tarnwel-engine.

Run by ctest with Debian's /usr/bin/python3:
    TARNWEL_ENGINE=build/src/app/tarnwel-engine python3 -m unittest discover clients/python/tests
Each server runs on a free loopback port and is stopped at the end.
"""
import datetime
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from tarnwel_client import BodyRefused, EngineBusy, EngineClient, EngineError, EngineUnreachable  # noqa: E402
from tarnwel_client import odoo  # noqa: E402


_held_ports = []


def free_port():
    """A loopback port kept from everyone else until the tests end: bound
    (never listening) with SO_REUSEADDR, so the kernel gives it to no other
    bind to port 0 and to no connection, while the engine, which sets
    SO_REUSEADDR too, can still listen on it."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _held_ports.append(s)
    return s.getsockname()[1]


class Engine:
    """The real binary on a free port, with extra environment."""

    def __init__(self, **env):
        self.port = free_port()
        binary = os.environ["TARNWEL_ENGINE"]
        self.proc = subprocess.Popen(
            [binary], env={**os.environ, "PORT": str(self.port), **env},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            raise RuntimeError("tarnwel-engine did not start")
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


class EngineTestCase(unittest.TestCase):
    """One engine and one client for all the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()
        cls.client = EngineClient(cls.engine.url, timeout=10)

    @classmethod
    def tearDownClass(cls):
        cls.engine.stop()


class Routes(EngineTestCase):
    def test_each_route_returns_plain_dicts(self):
        health = self.client.health()
        self.assertEqual((health["service"], health["status"]), ("tarnwel-engine", "healthy"))
        self.assertEqual(self.client.geo_distance(0, 0, 0, 1),
                         {"distance_km": 111.195, "distance_m": 111194.93})
        self.assertEqual(self.client.geo_inside(0, 0.001, 0, 0),
                         {"distance_m": 111.19, "inside": True, "radius_m": 200})
        self.assertEqual(self.client.geo_inside(0, 0.001, 0, 0, radius_m=50)["inside"], False)
        scored = self.client.dispatch_score(
            {"priority": "high", "category_skill_ids": [1, 2]},
            [{"id": 7, "name": "Ana", "skill_ids": [1, 2], "experience_years": 6}])["scored"]
        self.assertEqual([(t["technician_id"], t["skill_score"]) for t in scored], [(7, 1)])
        ranked = self.client.dispatch_rank(
            {"priority": "normal", "category_skill_ids": [3]},
            [{"id": 1, "name": "Ana", "load": 2}, {"id": 2, "name": "Rui"}],
            config={"specific_min_skills": 2})["ranked"]
        self.assertEqual([t["technician_id"] for t in ranked], [2, 1])
        best = self.client.purchase_optimize(
            [{"product_name": "Cabo", "qty": 10}],
            [{"supplier_name": "Alfa", "freight": 5, "delivery_days": 2,
              "items": [{"product_name": "cabo", "price": 2}]}])
        self.assertEqual(best["best_cost"]["total_cost"], 25)
        self.assertEqual(best["best_cost"]["allocation"], {"Cabo": "Alfa"})

    def test_refusal_reason_is_the_exception_message(self):
        cases = [
            ("a float quantity", lambda: self.client.purchase_optimize(
                [{"product_name": "Cabo", "qty": 10.0}], []),
             "items_demanded[0].qty: expected an integer, got 10.0"),
            ("False for an empty text", lambda: self.client.dispatch_rank(
                {"priority": False}, []), "ticket.priority: expected a string, got false"),
            ("a many2one pair", lambda: self.client.dispatch_rank(
                {}, [{"id": [7, "Ana"]}]), "technicians[0].id: expected an integer, got an array"),
            ("False for a coordinate", lambda: self.client.geo_distance(False, 0, 0, 0),
             "lat1: expected a number, got false"),
        ]
        for name, call, reason in cases:
            with self.subTest(name):
                with self.assertRaises(BodyRefused) as caught:
                    call()
                self.assertEqual(caught.exception.reason, reason)
                self.assertEqual(str(caught.exception), reason)
                self.assertEqual(caught.exception.body, b'{"error":"invalid json body"}\n')

    def test_an_empty_200_is_an_error_not_a_dict(self):
        # Overflowing input: the distance is NaN, which JSON cannot carry.
        with self.assertRaises(EngineError) as caught:
            self.client.geo_distance(1e308, 0, -1e308, 0)
        self.assertEqual((caught.exception.status, caught.exception.body), (200, b""))

    def test_nan_is_refused_before_sending(self):
        with self.assertRaises(ValueError):
            self.client.geo_distance(float("nan"), 0, 0, 0)


# Odoo read() shapes, converted by the adapter, then accepted by the service.
ODOO_TICKET = {
    "id": 41, "name": "Disjuntor desarmando", "priority": "high", "display_name": "T41",
    "category_skill_ids": [1, 2], "location_latitude": -23.55, "location_longitude": -46.63,
    "sla_response_deadline": "2024-03-01 12:00:00", "partner_id": [9, "Cliente"],
}
ODOO_TECHNICIANS = [
    {"id": 7, "name": "Ana", "skill_ids": [1, 2], "current_latitude": -23.56,
     "current_longitude": -46.64, "write_date": "2024-03-01 09:58:00",
     "experience_years": 6.0, "max_daily_tickets": 6.0, "tickets_today": 1.0, "load": 2.0,
     "work_radius_km": False, "max_concurrent_tickets": False, "user_id": [3, "ana"]},
    {"id": 8, "name": "Rui", "skill_ids": [], "current_latitude": False,
     "current_longitude": False, "write_date": "2024-03-01 09:00:00",
     "experience_years": 2, "tickets_today": False, "load": False},
]


class OdooAdapter(EngineTestCase):
    def test_values_convert_by_member_kind(self):
        aware = datetime.datetime(2024, 3, 1, 6, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=-3)))
        cases = [
            ("False leaves a number out", {"experience_years": False}, {}),
            ("False leaves text out", {"name": False}, {}),
            ("a whole float for an integer", {"max_daily_tickets": 6.0}, {"max_daily_tickets": 6}),
            ("a float stays a float", {"experience_years": 6.5}, {"experience_years": 6.5}),
            ("an int for a float", {"work_radius_km": 30}, {"work_radius_km": 30}),
            ("a many2one pair for an integer", {"id": [7, "Ana"]}, {"id": 7}),
            ("a many2one pair for text", {"name": [7, "Ana"]}, {"name": "Ana"}),
            ("many2many ids, floats and pairs", {"skill_ids": [1, 2.0, [3, "Solda"]]},
             {"skill_ids": [1, 2, 3]}),
            ("Odoo's UTC text as is", {"write_date": "2024-03-01 09:58:00"},
             {"write_date": "2024-03-01 09:58:00"}),
            ("RFC 3339 as is", {"write_date": "2024-03-01T06:58:00-03:00"},
             {"write_date": "2024-03-01T06:58:00-03:00"}),
            ("a naive datetime is UTC", {"write_date": datetime.datetime(2024, 3, 1, 9, 58, 7)},
             {"write_date": "2024-03-01 09:58:07"}),
            ("an aware datetime goes to UTC", {"write_date": aware},
             {"write_date": "2024-03-01 09:30:00"}),
            ("unknown members are dropped", {"display_name": "x", "user_id": [3, "ana"]}, {}),
        ]
        for name, technician, want in cases:
            with self.subTest(name):
                body = odoo.dispatch_score_body({}, [technician])
                self.assertEqual(body["technicians"], [want])

    def test_what_it_cannot_convert_is_named(self):
        cases = [
            ("a fraction for an integer", {"max_daily_tickets": 6.5},
             "technicians[0].max_daily_tickets: 6.5 is not a whole number"),
            ("True for a number", {"experience_years": True},
             "technicians[0].experience_years: True is not a number"),
            ("a pair for a number", {"current_latitude": [1, "x"]},
             "technicians[0].current_latitude: [1, 'x'] is not a number"),
            ("Brazilian decimal text", {"work_radius_km": "12,5"},
             "technicians[0].work_radius_km: '12,5' is not a number"),
            ("a local date layout", {"write_date": "01/03/2024 09:58"},
             "technicians[0].write_date: '01/03/2024 09:58' is not a UTC datetime "
             "\"YYYY-MM-DD HH:MM:SS\""),
            ("a dict for an id", {"id": {"id": 7}}, "technicians[0].id: {'id': 7} is not an integer"),
            ("ids not in a list", {"skill_ids": 3}, "technicians[0].skill_ids: 3 is not a list of ids"),
        ]
        for name, technician, problem in cases:
            with self.subTest(name):
                with self.assertRaises(odoo.OdooConversionError) as caught:
                    odoo.dispatch_rank_body({}, [technician])
                self.assertEqual(caught.exception.problems, [problem])
        with self.assertRaises(odoo.OdooConversionError) as caught:
            odoo.purchase_optimize_body([{"qty": 1.5}], [{"items": [{"price": "3,20"}]}])
        self.assertEqual(caught.exception.problems, [
            "items_demanded[0].qty: 1.5 is not a whole number",
            "supplier_quotes[0].items[0].price: '3,20' is not a number"])

    def test_read_shaped_records_are_accepted_by_the_service(self):
        # Unconverted, the service refuses them...
        with self.assertRaises(BodyRefused):
            self.client.dispatch_rank(ODOO_TICKET, ODOO_TECHNICIANS)
        # ...converted, it ranks them.
        body = odoo.dispatch_rank_body(ODOO_TICKET, ODOO_TECHNICIANS, {"specific_min_skills": 2.0})
        ranked = self.client.dispatch_rank(**body)["ranked"]
        # A "high" ticket ranks in specialist mode: only Ana (both skills,
        # six years) is a specialist, so Rui is left out.
        self.assertEqual([(t["technician_id"], t.get("is_specialist")) for t in ranked],
                         [(7, True)])
        self.assertEqual(self.client.dispatch_score(
            **odoo.dispatch_score_body(ODOO_TICKET, ODOO_TECHNICIANS))["scored"][0]["load"], 2)

        lines = [{"product_name": [12, "Cabo"], "qty": 10.0, "sku": False},
                 {"product_name": [13, "Disjuntor"], "qty": 2.0, "sku": "D-20"}]
        quotes = [
            {"supplier_name": [5, "Alfa"], "freight": 30.0, "delivery_days": 5.0,
             "supplier_phone": False, "payment_terms": [1, "30 dias"],
             "items": [{"product_name": [12, "Cabo"], "price": 2.5},
                       {"product_name": [13, "Disjuntor"], "price": 40.0}]},
            {"supplier_name": [6, "Beta"], "freight": 10.0, "delivery_days": 2.0,
             "items": [{"product_name": [12, "Cabo"], "price": 3.0},
                       {"product_name": [13, "Disjuntor"], "price": 45.0}]},
        ]
        with self.assertRaises(BodyRefused) as caught:
            self.client.purchase_optimize(lines, quotes)
        self.assertEqual(caught.exception.reason,
                         'items_demanded[0].product_name: expected a string, got an array')
        reply = self.client.purchase_optimize(**odoo.purchase_optimize_body(lines, quotes))
        # Beta: 10 x 3 + 2 x 45 + 10 freight = 130, below Alfa's 135.
        self.assertEqual(reply["best_cost"]["allocation"], {"Cabo": "Beta", "Disjuntor": "Beta"})
        self.assertEqual(reply["best_cost"]["total_cost"], 130)
        self.assertEqual(reply["speedy"]["max_days"], 2)


class Retries(unittest.TestCase):
    def test_a_503_is_retried_after_retry_after_then_given_up(self):
        # Bodies over a 1 MiB ceiling are refused with 503 and Retry-After: 5.
        engine = Engine(BODY_MEMORY_LIMIT_MB="1")
        try:
            waits = []
            client = EngineClient(engine.url, timeout=10, retries=2, max_wait=30,
                                  sleep=waits.append)
            big = [{"product_name": "x" * 1000, "qty": 1}] * 1500
            with self.assertRaises(EngineBusy) as caught:
                client.purchase_optimize(big, [])
            self.assertEqual((caught.exception.retry_after, caught.exception.attempts), (5, 3))
            self.assertEqual(waits, [5, 5])
            # A Retry-After beyond max_wait is not waited for at all.
            waits.clear()
            with self.assertRaises(EngineBusy):
                EngineClient(engine.url, max_wait=4, sleep=waits.append).purchase_optimize(big, [])
            self.assertEqual(waits, [])
        finally:
            engine.stop()

    def test_a_503_that_clears_is_answered(self):
        replies = [(503, {"Retry-After": "2"}, b""), (503, {"Retry-After": "2"}, b""),
                   (200, {"Content-Type": "application/json"}, b'{"status":"healthy"}\n')]

        class Flaky(BaseHTTPRequestHandler):
            def do_GET(self):
                status, headers, body = replies.pop(0)
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = ThreadingHTTPServer(("127.0.0.1", 0), Flaky)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            waits = []
            client = EngineClient(f"http://127.0.0.1:{server.server_port}", sleep=waits.append)
            self.assertEqual(client.health(), {"status": "healthy"})
            self.assertEqual(waits, [2, 2])
        finally:
            server.shutdown()
            server.server_close()

    def test_timeout_and_refused_connection(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)  # accepts the connection, never answers
        try:
            started = time.monotonic()
            with self.assertRaises(EngineUnreachable) as caught:
                EngineClient(f"http://127.0.0.1:{silent.getsockname()[1]}", timeout=0.5).health()
            self.assertLess(time.monotonic() - started, 5)
            self.assertIn("timed out", str(caught.exception))
        finally:
            silent.close()
        with self.assertRaises(EngineUnreachable):
            EngineClient(f"http://127.0.0.1:{free_port()}", timeout=2).health()


if __name__ == "__main__":
    unittest.main()
