#!/bin/sh
# Prints the project version, the one in the top CMakeLists.txt
# (project(... VERSION x.y.z)), for image tags:
#   docker build -f deploy/Dockerfile -t tarnwel-engine:$(scripts/version.sh) .
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(tarnwel_engine VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in $root/CMakeLists.txt" >&2; exit 1; }
echo "$version"
