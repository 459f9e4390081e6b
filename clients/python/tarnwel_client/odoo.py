"""From records as Odoo's read() gives them to bodies tarnwel-engine accepts.

The service reads its bodies strictly: an integer member refuses 10.0, a
number refuses false, text refuses a [7, "Ana"] pair. Odoo's read() gives
exactly those shapes. Each function here takes read()-shaped dicts whose
keys are already the service's member names (rename your fields first:
{"product_name": line["product_id"], "qty": line["product_qty"]}), keeps
the members the route knows, drops the others, and converts each value by
the kind the member has:

  value from read()            integer        number      text         datetime
  False / None                 left out       left out    left out     left out
  10.0 (a whole float)         10             10.0        -            -
  10.5                         error          10.5        -            -
  [7, "Ana"] (many2one)        7              error       "Ana"        -
  "2026-12-31 09:00:00"        -              -           as is        as is (UTC)
  datetime(2026, 12, 31, 9)    -              -           -            "2026-12-31 09:00:00"
  [1, 2] (many2many ids)       integer lists take each id, whole floats and pairs as above

A member left out takes the service's default, as null would. Datetime
strings must be Odoo's UTC "YYYY-MM-DD HH:MM:SS" (or RFC 3339 text); a naive
datetime is taken as UTC, as Odoo stores it, an aware one is converted.

What it cannot convert raises OdooConversionError naming every offending
member ("technicians[1].max_daily_tickets: 6.5 is not a whole number"):
fractions for integers, booleans True for numbers (a checkbox is not a
count), many2one pairs for numbers, text for numbers (write "12,50" as
12.5 yourself), dicts or lists where a single value goes, datetime text in
any other layout. Selection values are passed as they are: the service
treats the ticket priorities "critical" and "high" as urgent, so map a
star-rating selection ("0" to "3") yourself.
"""
from __future__ import annotations

import datetime as _dt
import re
from typing import Any

INT, FLOAT, TEXT, DATETIME, INT_LIST = "integer", "number", "text", "datetime", "integer list"

TICKET = {
    "id": INT, "name": TEXT, "priority": TEXT, "category_skill_ids": INT_LIST,
    "location_latitude": FLOAT, "location_longitude": FLOAT, "sla_response_deadline": DATETIME,
}
TECHNICIAN = {
    "id": INT, "name": TEXT, "skill_ids": INT_LIST, "current_latitude": FLOAT,
    "current_longitude": FLOAT, "write_date": DATETIME, "work_radius_km": FLOAT,
    "max_concurrent_tickets": INT, "tickets_today": INT, "max_daily_tickets": INT,
    "experience_years": FLOAT, "load": INT,
}
RANK_CONFIG = {
    "specific_min_skills": INT, "specialist_min_years": FLOAT, "specialist_min_skill_match": FLOAT,
}
ITEM_DEMANDED = {"product_name": TEXT, "qty": INT, "sku": TEXT}
QUOTE_ITEM = {"product_name": TEXT, "price": FLOAT, "qty": INT, "sku": TEXT}
SUPPLIER_QUOTE = {
    "supplier_name": TEXT, "supplier_phone": TEXT, "freight": FLOAT, "delivery_days": INT,
    "payment_terms": TEXT,
}

_ODOO_DATETIME = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
_RFC3339 = re.compile(r"\d{4}-\d\d-\d\d[Tt]\d\d:\d\d:\d\d(\.\d+)?([Zz]|[+-]\d\d:\d\d)")


class OdooConversionError(ValueError):
    """Values that no body of the service could carry; `.problems` lists
    one "path: why" per member."""

    def __init__(self, problems: list[str]):
        super().__init__("cannot convert: " + "; ".join(problems))
        self.problems = problems


def dispatch_score_body(ticket: dict, technicians: list[dict]) -> dict:
    """The body of POST /dispatch/score."""
    problems: list[str] = []
    body = {"ticket": _record(ticket, TICKET, "ticket", problems),
            "technicians": _records(technicians, TECHNICIAN, "technicians", problems)}
    return _checked(body, problems)


def dispatch_rank_body(ticket: dict, technicians: list[dict], config: dict | None = None) -> dict:
    """The body of POST /dispatch/rank."""
    problems: list[str] = []
    body = {"ticket": _record(ticket, TICKET, "ticket", problems),
            "technicians": _records(technicians, TECHNICIAN, "technicians", problems)}
    if config:
        body["config"] = _record(config, RANK_CONFIG, "config", problems)
    return _checked(body, problems)


def purchase_optimize_body(items_demanded: list[dict], supplier_quotes: list[dict]) -> dict:
    """The body of POST /purchase/optimize. Each quote's "items" is a list
    of read()-shaped quote lines."""
    problems: list[str] = []
    demanded = _records(items_demanded, ITEM_DEMANDED, "items_demanded", problems)
    quotes = []
    for i, quote in enumerate(supplier_quotes or []):
        path = f"supplier_quotes[{i}]"
        converted = _record(quote, SUPPLIER_QUOTE, path, problems)
        converted["items"] = _records(quote.get("items") or [], QUOTE_ITEM, path + ".items",
                                      problems)
        quotes.append(converted)
    body = {"items_demanded": demanded, "supplier_quotes": quotes}
    return _checked(body, problems)


def odoo_datetime(value: _dt.datetime) -> str:
    """Odoo's UTC text of a datetime: naive ones are taken as UTC."""
    if value.tzinfo is not None:
        value = value.astimezone(_dt.timezone.utc).replace(tzinfo=None)
    return value.strftime("%Y-%m-%d %H:%M:%S")


def _checked(body: dict, problems: list[str]) -> dict:
    if problems:
        raise OdooConversionError(problems)
    return body


def _records(values: list[dict], kinds: dict, path: str, problems: list[str]) -> list[dict]:
    if values is False or values is None:
        return []
    return [_record(v, kinds, f"{path}[{i}]", problems) for i, v in enumerate(values)]


def _record(values: dict, kinds: dict, path: str, problems: list[str]) -> dict:
    if not isinstance(values, dict):
        problems.append(f"{path}: {values!r} is not a record")
        return {}
    out = {}
    for name, kind in kinds.items():
        if name not in values:
            continue
        converted = _value(values[name], kind, f"{path}.{name}", problems)
        if converted is not None:
            out[name] = converted
    return out


def _value(v: Any, kind: str, path: str, problems: list[str]) -> Any:
    """The value for the body; None leaves the member out."""
    if v is False or v is None:
        return None
    if kind == INT_LIST:
        if not isinstance(v, (list, tuple)):
            problems.append(f"{path}: {v!r} is not a list of ids")
            return None
        ids = [_value(x, INT, f"{path}[{i}]", problems) for i, x in enumerate(v)]
        return [x for x in ids if x is not None]
    if kind == INT:
        if _is_many2one(v):
            return v[0]
        if isinstance(v, bool):
            problems.append(f"{path}: {v!r} is not a number")
        elif isinstance(v, int):
            return v
        elif isinstance(v, float) and v.is_integer():
            return int(v)
        elif isinstance(v, float):
            problems.append(f"{path}: {v!r} is not a whole number")
        else:
            problems.append(f"{path}: {v!r} is not an integer")
        return None
    if kind == FLOAT:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            problems.append(f"{path}: {v!r} is not a number")
            return None
        if v != v or v in (float("inf"), float("-inf")):
            problems.append(f"{path}: {v!r} is not a finite number")
            return None
        return v
    if kind == TEXT:
        if _is_many2one(v):
            return v[1]
        if isinstance(v, str):
            return v
        problems.append(f"{path}: {v!r} is not text")
        return None
    if kind == DATETIME:
        if isinstance(v, _dt.datetime):
            return odoo_datetime(v)
        if isinstance(v, str) and (_ODOO_DATETIME.fullmatch(v) or _RFC3339.fullmatch(v)):
            return v
        problems.append(f"{path}: {v!r} is not a UTC datetime \"YYYY-MM-DD HH:MM:SS\"")
        return None
    raise AssertionError(kind)


def _is_many2one(v: Any) -> bool:
    return (isinstance(v, (list, tuple)) and len(v) == 2 and isinstance(v[0], int)
            and not isinstance(v[0], bool) and isinstance(v[1], str))
