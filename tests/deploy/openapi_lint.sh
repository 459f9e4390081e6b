#!/usr/bin/env bash
# Lints docs/openapi.yaml with the pinned @redocly/cli (docs/lint/package.json
# and its lock file), installed with `npm ci` into <work dir> when the lock
# file changed since the last install.
#
# Usage: openapi_lint.sh <work dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: $0 <work dir>}
"$root/docs/lint/install.sh" "$work"
"$work/node_modules/.bin/redocly" lint --config "$root/docs/lint/redocly.yaml" \
  --format=stylish "$root/docs/openapi.yaml"
