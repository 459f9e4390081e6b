#!/usr/bin/python3
"""Checks logged HTTP replies against the API description.

Usage: validate_replies.py <openapi.yaml> <reply log> [--require-routes]

The log has one JSON object per line, as tests/support/reply_log.h writes
it: method, path, status, headers ([name, value] pairs) and body (each byte
one code point, so encoding the text as Latin-1 gives the bytes back).

Each reply is checked against the description's responses for its request
and status. A request that a documented operation serves (same path, same
method; methods are case-sensitive) takes that operation's responses; OPTIONS
on an unknown path the documented preflight; "OPTIONS *" the response under
x-options-asterisk-response; any other request those under
x-unrouted-responses. Every request may also get one of x-server-responses,
which the server gives before any route runs. The status must be documented;
every required header must be present with a value its schema accepts; a
response with content needs a documented Content-Type and a body its schema
accepts (an empty body too where the response says
x-empty-when-not-finite); a response without content needs an empty body.
Replies to HEAD carry no body. Interim 1xx replies must be bodyless.

--require-routes also fails unless every documented GET or POST operation
got at least one validated 2xx reply, so a log that stopped being written
cannot pass.

Prints one line per failure ("line N: METHOD PATH STATUS: reason") and a
summary; exits 1 on any failure.
"""
import json
import sys
from collections import Counter

import jsonschema
import yaml


def deref(doc, node):
    """Follows a local $ref chain ("#/a/b") to the node it names."""
    while isinstance(node, dict) and "$ref" in node:
        target = doc
        for step in node["$ref"].lstrip("#/").split("/"):
            target = target[step.replace("~1", "/").replace("~0", "~")]
        node = target
    return node


class Contract:
    def __init__(self, doc):
        self.doc = doc
        self.resolver = jsonschema.RefResolver("", doc)
        self.paths = doc["paths"]
        self.server = doc["x-server-responses"]
        self.unrouted = doc["x-unrouted-responses"]
        self.asterisk = {"200": doc["x-options-asterisk-response"]}
        self.preflight = next(item["options"] for item in self.paths.values() if "options" in item)

    def route_of(self, method, path):
        """(route name, responses) of a request, before the server's own."""
        item = self.paths.get(path)
        if item is not None and method == method.upper() and method.lower() in item:
            return f"{method} {path}", item[method.lower()]["responses"]
        if method == "OPTIONS" and path == "*":
            return "OPTIONS *", self.asterisk
        if method == "OPTIONS":
            return "OPTIONS (any path)", self.preflight["responses"]
        return "unrouted", self.unrouted

    def schema_errors(self, schema, value):
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        return [e.message for e in validator.iter_errors(value)]

    def check(self, record):
        """Reasons the reply breaks the contract (empty when it keeps it)."""
        status = str(record["status"])
        body = record["body"].encode("latin-1")
        if record["status"] < 200:
            return [] if not body else ["an interim reply has a body"]
        _, responses = self.route_of(record["method"], record["path"])
        candidates = [r for r in (responses.get(status), self.server.get(status)) if r is not None]
        if not candidates:
            return [f"status {status} is not documented for this request"]
        first = None
        for response in candidates:
            problems = self.check_response(deref(self.doc, response), record, body)
            if not problems:
                return []
            first = first or problems
        return first

    def check_response(self, response, record, body):
        headers = {}
        for name, value in record["headers"]:
            headers.setdefault(name.lower(), value)
        problems = []
        for name, header in (response.get("headers") or {}).items():
            header = deref(self.doc, header)
            value = headers.get(name.lower())
            if value is None:
                if header.get("required"):
                    problems.append(f"header {name} is missing")
                continue
            for message in self.schema_errors(header.get("schema", {}), value):
                problems.append(f"header {name}: {message}")
        content = response.get("content")
        if not content:
            if body:
                problems.append(f"body should be empty, got {body[:80]!r}")
            return problems
        ctype = headers.get("content-type", "")
        media = next((m for k, m in content.items() if same_media(k, ctype)), None)
        if media is None:
            return problems + [f"Content-Type {ctype!r} is not one of {sorted(content)}"]
        if record["method"] == "HEAD" or (not body and response.get("x-empty-when-not-finite")):
            return problems
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            return problems + ["body is not UTF-8"]
        if ctype.lower().startswith("application/json"):
            try:
                value = json.loads(text)
            except ValueError as e:
                return problems + [f"body is not JSON: {e}"]
        else:
            value = text
        problems += [f"body: {m}" for m in self.schema_errors(media.get("schema", {}), value)]
        return problems


def same_media(a, b):
    return a.replace(" ", "").lower() == b.replace(" ", "").lower()


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        contract = Contract(yaml.safe_load(f))
    require_routes = "--require-routes" in argv[3:]
    failures = 0
    seen = Counter()
    validated = 0
    try:
        log = open(argv[2], encoding="utf-8")
    except OSError as e:
        print(f"cannot read the reply log: {e}")
        return 1
    with log:
        for number, line in enumerate(log, 1):
            record = json.loads(line)
            problems = contract.check(record)
            route, _ = contract.route_of(record["method"], record["path"])
            if problems:
                failures += 1
                for p in problems:
                    print(f"line {number}: {record['method']} {record['path']} {record['status']}: {p}")
                continue
            validated += 1
            seen[(route, record["status"])] += 1
    if require_routes:
        for path, item in contract.paths.items():
            for method in ("get", "post"):
                if method in item and not any(
                    r == f"{method.upper()} {path}" and 200 <= s < 300 for r, s in seen
                ):
                    failures += 1
                    print(f"no validated 2xx reply for {method.upper()} {path}")
    for (route, status), n in sorted(seen.items()):
        print(f"  {n:6d}  {status}  {route}")
    print(f"{validated} replies validated, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
