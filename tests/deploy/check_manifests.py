#!/usr/bin/python3
"""Checks Kubernetes manifests against the service and its image.

Usage: check_manifests.py <manifest dir> <Dockerfile> <routes.cc> <settings.h>

What the service offers is read from its sources, not restated here:
  - routes: every router.add("METHOD", "/path", ...) of routes.cc;
  - settings: the table in the leading comment of settings.h, one
    "//   NAME  meaning  default" line per setting;
  - the image: the Dockerfile's last stage (USER uid, ENV PORT, EXPOSE).

Every manifest must parse. For each container of each Deployment:
  - every env name is a setting of the table;
  - the port the service listens on (env PORT, else ENV PORT of the image,
    else the table's default) is a declared containerPort, and every
    containerPort is EXPOSEd by the image;
  - startup, readiness and liveness probes exist; each httpGet path is a GET
    route; each probe port names or numbers the service's port;
  - the user (container or pod runAsUser) is the image's USER uid, and
    runAsNonRoot and readOnlyRootFilesystem are set;
  - prometheus.io/port, when annotated, is a containerPort;
  - terminationGracePeriodSeconds covers the preStop sleep, the drain limit
    (DRAIN_TIMEOUT_SECONDS, env else default) and 5 s, and the drain limit
    is longer than the search budget (SEARCH_BUDGET_SECONDS).
Services must select the Deployment's pods and target a container port;
HorizontalPodAutoscalers must scale a Deployment that exists;
PodDisruptionBudgets must select its pods.

Prints one line per mismatch and exits 1 if there is any.
"""
import os
import re
import sys

import yaml


def routes_of(path):
    text = open(path, encoding="utf-8").read()
    return set(re.findall(r'router\.add\(\s*"([A-Z]+)"\s*,\s*"([^"]+)"', text))


def settings_of(path):
    """{NAME: default text} from the leading comment's table."""
    settings = {}
    for line in open(path, encoding="utf-8"):
        if not line.startswith("//"):
            break
        m = re.match(r"//\s{2,}([A-Z][A-Z0-9_]+)\s+(.*\S)\s*$", line)
        if m:
            settings[m.group(1)] = m.group(2).split()[-1]
    return settings


def image_of(path):
    """USER uid, ENV PORT and EXPOSEd ports of the Dockerfile's last stage."""
    text = re.sub(r"\\\n", " ", open(path, encoding="utf-8").read())
    image = {"user": None, "port": None, "expose": set()}
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        op = words[0].upper()
        if op == "FROM":
            image = {"user": None, "port": None, "expose": set()}
        elif op == "USER":
            image["user"] = words[1].split(":")[0]
        elif op == "ENV":
            for assign in words[1:]:
                name, _, value = assign.partition("=")
                if name == "PORT":
                    image["port"] = value.strip("\"'")
        elif op == "EXPOSE":
            image["expose"] |= {w.split("/")[0] for w in words[1:]}
    return image


def load_manifests(directory, problems):
    docs = []
    for name in sorted(os.listdir(directory)):
        if not name.endswith((".yaml", ".yml")):
            continue
        try:
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                for doc in yaml.safe_load_all(f):
                    if doc is None:
                        continue
                    for key in ("apiVersion", "kind", "metadata"):
                        if key not in doc:
                            problems.append(f"{name}: a document has no {key}")
                    docs.append((name, doc))
        except yaml.YAMLError as e:
            problems.append(f"{name}: does not parse: {e}")
    return docs


def selects(selector, labels):
    wanted = (selector or {}).get("matchLabels", selector or {})
    return bool(wanted) and all(labels.get(k) == v for k, v in wanted.items())


def check_container(where, c, pod, pod_meta, routes, settings, image, problems):
    env = {e["name"]: str(e.get("value", "")) for e in c.get("env", [])}
    for name in env:
        if name not in settings:
            problems.append(f"{where}: env {name} is not a setting the service reads "
                            f"(settings: {', '.join(sorted(settings))})")
    port = env.get("PORT") or image["port"] or settings.get("PORT")
    ports = {p.get("name"): str(p["containerPort"]) for p in c.get("ports", [])}
    if port not in ports.values():
        problems.append(f"{where}: the service listens on {port}, no containerPort declares it")
    for p in ports.values():
        if p not in image["expose"]:
            problems.append(f"{where}: containerPort {p} is not EXPOSEd by the image "
                            f"(EXPOSE {' '.join(sorted(image['expose']))})")
    gets = {path for method, path in routes if method == "GET"}
    for probe in ("startupProbe", "readinessProbe", "livenessProbe"):
        settings_of_probe = c.get(probe)
        if settings_of_probe is None:
            problems.append(f"{where}: no {probe}")
            continue
        http = settings_of_probe.get("httpGet")
        if http is None:
            continue
        if http.get("path") not in gets:
            problems.append(f"{where}: {probe} path {http.get('path')} is not a GET route "
                            f"({', '.join(sorted(gets))})")
        target = str(http.get("port"))
        if ports.get(target, target) != port:
            problems.append(f"{where}: {probe} port {target} is not the service's port {port}")
    security = {**(pod.get("securityContext") or {}), **(c.get("securityContext") or {})}
    if str(security.get("runAsUser")) != str(image["user"]):
        problems.append(f"{where}: runAsUser {security.get('runAsUser')} is not the image's "
                        f"USER {image['user']}")
    for flag in ("runAsNonRoot", "readOnlyRootFilesystem"):
        if security.get(flag) is not True:
            problems.append(f"{where}: {flag} is not set")
    # The stop: the pod's grace period must cover the preStop pause, the
    # drain limit and a margin, and the drain limit a whole search budget.
    def seconds(name):
        text = env.get(name) or settings.get(name, "")
        return int(text) if text.isdigit() else None
    drain, budget = seconds("DRAIN_TIMEOUT_SECONDS"), seconds("SEARCH_BUDGET_SECONDS")
    pause = 0
    command = ((c.get("lifecycle") or {}).get("preStop") or {}).get("exec", {}).get("command", [])
    if len(command) == 2 and command[0] == "sleep" and command[1].isdigit():
        pause = int(command[1])
    grace = int(pod.get("terminationGracePeriodSeconds", 30))
    if drain is not None and grace < pause + drain + 5:
        problems.append(f"{where}: grace period {grace} s is below the preStop pause {pause} s "
                        f"+ drain limit {drain} s + 5 s")
    if drain is not None and budget is not None and drain <= budget:
        problems.append(f"{where}: drain limit {drain} s does not cover a search budget {budget} s")
    scrape_port = (pod_meta.get("annotations") or {}).get("prometheus.io/port")
    if scrape_port is not None and str(scrape_port) not in ports.values():
        problems.append(f"{where}: prometheus.io/port {scrape_port} is not a containerPort")
    return set(ports) | set(ports.values())


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    directory, dockerfile, routes_cc, settings_h = argv[1:]
    routes = routes_of(routes_cc)
    settings = settings_of(settings_h)
    image = image_of(dockerfile)
    if not routes or not settings or image["user"] is None:
        print(f"nothing read: routes {routes}, settings {settings}, image {image}")
        return 1
    problems = []
    docs = load_manifests(directory, problems)
    deployments = {}
    for name, doc in docs:
        if doc.get("kind") != "Deployment":
            continue
        template = doc["spec"]["template"]
        pod = template["spec"]
        labels = template["metadata"].get("labels", {})
        ports = set()
        for c in pod["containers"]:
            where = f"{name}: Deployment {doc['metadata']['name']}, container {c['name']}"
            ports |= check_container(where, c, pod, template["metadata"], routes, settings, image,
                                     problems)
        deployments[doc["metadata"]["name"]] = (labels, ports)
    if not deployments:
        problems.append("no Deployment found")
    for name, doc in docs:
        kind = doc.get("kind")
        where = f"{name}: {kind} {doc['metadata'].get('name')}"
        wanted = doc.get("spec", {})
        if kind == "Service":
            matched = [d for d in deployments.values() if selects(wanted.get("selector"), d[0])]
            if not matched:
                problems.append(f"{where}: selects no Deployment's pods")
            for p in wanted.get("ports", []):
                target = str(p.get("targetPort", p.get("port")))
                if not any(target in ports for _, ports in matched):
                    problems.append(f"{where}: targetPort {target} is not a container port")
        elif kind == "HorizontalPodAutoscaler":
            ref = wanted.get("scaleTargetRef", {})
            if ref.get("kind") != "Deployment" or ref.get("name") not in deployments:
                problems.append(f"{where}: scales {ref.get('kind')} {ref.get('name')}, not a Deployment here")
        elif kind == "PodDisruptionBudget":
            if not any(selects(wanted.get("selector"), d[0]) for d in deployments.values()):
                problems.append(f"{where}: selects no Deployment's pods")
    for p in problems:
        print(p)
    print(f"{len(docs)} manifests read; GET routes {sorted(p for m, p in routes if m == 'GET')}; "
          f"settings {sorted(settings)}; image USER {image['user']}, PORT {image['port']}, "
          f"EXPOSE {sorted(image['expose'])}; {len(problems)} mismatches")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
