"""One call per route of tarnwel-engine, each returning the reply as plain
dicts and lists (json.loads of the body).

Errors are exceptions, all EngineError:
- BodyRefused: 400. `.reason` is the X-Refusal-Reason header, the member
  that was refused and why ("items_demanded[0].qty: expected an integer,
  got 10.0"); it is also the exception's message.
- EngineBusy: 503 still there after the retries. `.retry_after` holds the
  seconds the service asked for.
- EngineUnreachable: no reply within the timeout, or no connection.
- EngineError itself: any other status (404, 405, 413, 500, 504, ...), or a
  200 whose body is empty (a result the service cannot write, such as the
  distance between antipodal points).

Retries: a 503 carries Retry-After (5 s when request bodies fill the
service's memory, 2 s when a request would pass its request memory ceiling,
1 s when large-body work is queued to the limit, 10 s when purchase searches
are). The
client waits that long and sends the request again, at most `retries`
times, and never waits more than `max_wait` seconds in all; a Retry-After
that would go past it ends the retries at once. Every route is a pure
function of its body, so sending it again is always safe.
"""
from __future__ import annotations

import http.client
import json
import socket
import time
import urllib.parse
from typing import Any, Callable


class EngineError(Exception):
    """A reply the caller did not ask for, or no reply."""

    def __init__(self, message: str, status: int | None = None, body: bytes = b""):
        super().__init__(message)
        self.status = status
        self.body = body


class BodyRefused(EngineError):
    """400: the service could not read the body; `.reason` says why."""

    def __init__(self, reason: str, body: bytes):
        super().__init__(reason or "invalid json body", 400, body)
        self.reason = reason


class EngineBusy(EngineError):
    """503 after every retry allowed; `.retry_after` in seconds."""

    def __init__(self, retry_after: float | None, attempts: int):
        super().__init__(
            f"service busy after {attempts} attempts (Retry-After: {retry_after})", 503)
        self.retry_after = retry_after
        self.attempts = attempts


class EngineUnreachable(EngineError):
    """No connection, or no reply within the timeout."""


class EngineClient:
    """Calls one tarnwel-engine (or a balancer in front of several).

    base_url: "http://host:port", no path.
    timeout: seconds for connecting and for each read of the reply. Purchase
      searches may take the service's search budget (10 s by default) plus
      their wait: keep the timeout above it.
    retries, max_wait: how often and how long in all to wait out a 503.
    sleep: how to wait (tests pass a recorder).
    """

    def __init__(self, base_url: str = "http://localhost:8080", timeout: float = 30.0,
                 retries: int = 2, max_wait: float = 30.0,
                 sleep: Callable[[float], None] = time.sleep):
        url = urllib.parse.urlsplit(base_url)
        if url.scheme != "http" or not url.hostname:
            raise ValueError(f"base_url must be http://host[:port], not {base_url!r}")
        self._host = url.hostname
        self._port = url.port or 80
        self.timeout = timeout
        self.retries = retries
        self.max_wait = max_wait
        self._sleep = sleep

    # One method per route.

    def health(self) -> dict:
        return self._call("GET", "/health", None)

    def geo_distance(self, lat1: float, lng1: float, lat2: float, lng2: float) -> dict:
        return self._call("POST", "/geo/distance",
                          {"lat1": lat1, "lng1": lng1, "lat2": lat2, "lng2": lng2})

    def geo_inside(self, lat: float, lng: float, center_lat: float, center_lng: float,
                   radius_m: float | None = None) -> dict:
        body = {"lat": lat, "lng": lng, "center_lat": center_lat, "center_lng": center_lng}
        if radius_m is not None:
            body["radius_m"] = radius_m
        return self._call("POST", "/geo/inside", body)

    def dispatch_score(self, ticket: dict, technicians: list[dict]) -> dict:
        return self._call("POST", "/dispatch/score",
                          {"ticket": ticket, "technicians": technicians})

    def dispatch_rank(self, ticket: dict, technicians: list[dict],
                      config: dict | None = None) -> dict:
        body = {"ticket": ticket, "technicians": technicians}
        if config is not None:
            body["config"] = config
        return self._call("POST", "/dispatch/rank", body)

    def purchase_optimize(self, items_demanded: list[dict],
                          supplier_quotes: list[dict]) -> dict:
        return self._call("POST", "/purchase/optimize",
                          {"items_demanded": items_demanded, "supplier_quotes": supplier_quotes})

    # The exchange.

    def _call(self, method: str, path: str, body: Any) -> dict:
        # allow_nan=False: NaN and infinities are not JSON; refuse them here
        # with a clear ValueError rather than send a body the service refuses.
        data = None if body is None else json.dumps(
            body, allow_nan=False, separators=(",", ":")).encode()
        waited = 0.0
        attempt = 0
        while True:
            attempt += 1
            status, headers, reply = self._exchange(method, path, data)
            if status != 503:
                return self._decode(status, headers, reply)
            retry_after = _seconds(headers.get("Retry-After"))
            wait = retry_after if retry_after is not None else 1.0
            if attempt > self.retries or waited + wait > self.max_wait:
                raise EngineBusy(retry_after, attempt)
            self._sleep(wait)
            waited += wait

    def _exchange(self, method: str, path: str, data: bytes | None):
        conn = http.client.HTTPConnection(self._host, self._port, timeout=self.timeout)
        try:
            headers = {"Accept": "application/json"}
            if data is not None:
                headers["Content-Type"] = "application/json"
            conn.request(method, path, body=data, headers=headers)
            reply = conn.getresponse()
            return reply.status, reply.headers, reply.read()
        except (OSError, http.client.HTTPException) as e:
            kind = "timed out" if isinstance(e, (socket.timeout, TimeoutError)) else "failed"
            raise EngineUnreachable(
                f"{method} {path} to {self._host}:{self._port} {kind}: {e}") from e
        finally:
            conn.close()

    @staticmethod
    def _decode(status: int, headers, reply: bytes) -> dict:
        if status == 400:
            raise BodyRefused(headers.get("X-Refusal-Reason", ""), reply)
        if status != 200:
            raise EngineError(f"status {status}: {reply[:200]!r}", status, reply)
        if not reply:
            raise EngineError("status 200 with an empty body: the result holds a number JSON "
                              "cannot write (NaN or an infinity)", status, reply)
        return json.loads(reply)


def _seconds(text: str | None) -> float | None:
    try:
        return float(text) if text is not None else None
    except ValueError:
        return None
