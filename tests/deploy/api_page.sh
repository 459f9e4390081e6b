#!/usr/bin/env bash
# The self-contained API page renders offline: docs/build_api_page.sh builds
# it, and headless Chromium opens it from a file with the network switched
# off (tests/deploy/browser/render_page.js). Fails on any request the page
# made beyond itself and inline data (offline, such a request fails too), on
# any failed request, on a script error, on text the rendered page lacks
# (the routes, one preflight entry, the named purchase reply variants) and
# on a blank screenshot.
#
# Usage: api_page.sh <work dir> [<screenshot.png>]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:?usage: $0 <work dir> [<screenshot.png>]}
shot=${2:-$work/api-page.png}

"$root/docs/build_api_page.sh" "$work" "$work/api.html"
timeout 90 node "$here/browser/render_page.js" "$(command -v chromium)" \
  "file://$work/api.html" "$shot" "$work/api-page.json"

/usr/bin/python3 - "$work/api-page.json" "$shot" "$here/png_colours.py" <<'PY'
import json
import subprocess
import sys

report, shot, colours_tool = sys.argv[1:]
r = json.load(open(report))
problems = []
if not r["loaded"]:
    problems.append("the page never fired its load event")
for q in r["requests"]:
    if q["failed"]:
        problems.append(f"request failed ({q['failed']}): {q['url']}")
    elif not q["url"].startswith(("file:", "data:", "blob:")):
        problems.append(f"request beyond the page: {q['url']}")
for e in r["errors"]:
    problems.append(f"script error: {e}")
text = r["text"]
for want in ["Great-circle distance between two points", "Health probe",
             "Three buying strategies", "X-Refusal-Reason", "Empty request", "Three strategies"]:
    if want not in text:
        problems.append(f"the rendered page lacks {want!r}")
# One preflight operation: its sidebar entry and its heading.
if text.count("CORS preflight") != 2:
    problems.append(f"'CORS preflight' shows {text.count('CORS preflight')} times, want 2 "
                    "(one operation: sidebar and heading)")
colours, share = subprocess.run(["/usr/bin/python3", colours_tool, shot], check=True,
                                capture_output=True, text=True).stdout.split()
if int(colours) < 50 or float(share) < 0.05:
    problems.append(f"the screenshot looks blank: {colours} colours, {share} off the background")
for p in problems:
    print("FAIL ", p)
print(f"{len(r['requests'])} requests (none remote), {len(r['errors'])} script errors, "
      f"{len(text)} characters of text, screenshot {shot}: {colours} colours, "
      f"{share} of pixels off the background: {len(problems)} problems")
sys.exit(1 if problems else 0)
PY
