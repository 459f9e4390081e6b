#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, skipping
# the ones already present. Usage: install-deps.sh [--bench]
#   --bench  also the load and comparison tools used under bench/
set -euo pipefail

packages=(g++ cmake ninja-build make libboost1.81-dev libutf8proc-dev
          libgtest-dev googletest libbenchmark-dev)
case "${1:-}" in
  --bench) packages+=(wrk nginx-light coinor-cbc) ;;
  --fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
