#!/usr/bin/env bash
# Installs the pinned @redocly/cli (docs/lint/package.json and its lock file,
# which also pins the redoc renderer it carries) into <work dir> with
# `npm ci`, unless the lock file is unchanged since the last install there.
# Used by the API linter (tests/deploy/openapi_lint.sh) and the API page
# (docs/build_api_page.sh).
#
# Usage: install.sh <work dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: $0 <work dir>}
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" ||
   [[ ! -x "$work/node_modules/.bin/redocly" ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
