#!/usr/bin/env bash
# Prints the sanitizer reports left in a folder and fails when there are any.
# A report of a process whose failure no test saw (a server started by an
# e2e test, say) still fails the run this way.
# Usage: sanitizer-logs.sh <folder>
set -euo pipefail
shopt -s nullglob
reports=("$1"/*)
if [[ ${#reports[@]} -eq 0 ]]; then
  exit 0
fi
for r in "${reports[@]}"; do
  echo "== $r"
  cat "$r"
done
echo "sanitizer reports: ${#reports[@]} (in $1)"
exit 1
