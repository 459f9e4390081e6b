#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, skipping
# the ones already present. Usage: install-deps.sh [--test] [--bench] [--fuzz] [--clang] [--format]
#   --test   also what the tests run beyond the build: prometheus (promtool
#            checks the metrics scrape; a Prometheus server scrapes the
#            service), util-linux (taskset pins the service to one CPU);
#            and what the deployment tests run: nginx and wrk (replicas
#            behind a balancer), chromium (a browser calling from another
#            origin), node and npm (the API description's linter), Debian's
#            python3 with YAML and JSON Schema (manifest and reply checks)
#   --bench  also the load and comparison tools used under bench/ (and
#            simdjson, which the decode benchmark compares against, and Go,
#            which builds the net/http peer of bench/wrk/threads_vs_nginx.sh)
#   --fuzz   also clang 16 and its runtimes (libFuzzer, sanitizers)
#   --clang  also clang 16 (make test-clang)
#   --format also clang-format 16 (make fmt, make format-check)
set -euo pipefail

packages=(g++ cmake ninja-build make libboost1.81-dev libutf8proc-dev
          libgtest-dev googletest libbenchmark-dev prometheus-cpp-dev libabsl-dev)
for arg in "$@"; do
  case $arg in
    --test)
      packages+=(prometheus util-linux nginx-light wrk chromium nodejs python3 python3-yaml python3-jsonschema)
      # Debian's nodejs comes without npm; other builds of nodejs bundle it
      # and conflict with Debian's npm package.
      if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
      ;;
    --bench) packages+=(wrk nginx-light coinor-cbc libsimdjson-dev golang-go) ;;
    --fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
    --clang) packages+=(clang-16) ;;
    --format) packages+=(clang-format-16) ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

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
