#!/usr/bin/env bash
# Builds the API reference as one self-contained HTML file from
# docs/openapi.yaml: the document is bundled to JSON by the pinned
# @redocly/cli and inlined with the pinned redoc renderer's script
# (docs/lint/package-lock.json pins both), so the file opens offline and
# loads nothing from anywhere. Installs them into <work dir> first
# (docs/lint/install.sh).
#
# Usage: build_api_page.sh <work dir> <out.html>
set -euo pipefail
docs=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: $0 <work dir> <out.html>}
out=${2:?usage: $0 <work dir> <out.html>}
"$docs/lint/install.sh" "$work"
"$work/node_modules/.bin/redocly" bundle "$docs/openapi.yaml" --config "$docs/lint/redocly.yaml" \
  --ext json -o "$work/openapi.json" >"$work/bundle.log" 2>&1 || {
  cat "$work/bundle.log" >&2
  exit 1
}
node "$docs/api_page.js" "$work/openapi.json" \
  "$work/node_modules/redoc/bundles/redoc.standalone.js" "$out"
