#!/usr/bin/env bash
# Runs every fuzz target for SECONDS on a scratch copy of its seed corpus
# (fuzz/corpus/<target>/, left unchanged). Inputs that fail are kept in
# <build>/fuzz-findings/<target>/; the run fails when any target found one.
# Usage: fuzz/run.sh <build dir> <seconds> [target...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
shift 2
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(http_connection request_readers odoo_time basket_differential request_cost)
fi

# Per-target limits: the HTTP input reaches past the longest header field the
# parser takes (65,533 bytes); the other inputs need only a few hundred bytes.
options() {
  case "$1" in
    http_connection) echo "-max_len=131072 -dict=$here/http_connection.dict" ;;
    request_readers) echo "-max_len=8192 -dict=$here/json.dict" ;;
    odoo_time) echo "-max_len=128" ;;
    basket_differential) echo "-max_len=512" ;;
    request_cost) echo "-max_len=64" ;;
  esac
}

# Reports name functions and lines only with clang's own symbolizer.
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
if [[ -x $symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
fi

failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  scratch="$(mktemp -d)"
  findings="$build/fuzz-findings/$t"
  mkdir -p "$findings"
  cp "$here/corpus/$t/"* "$scratch/"
  echo "== $t: ${seconds}s"
  # shellcheck disable=SC2046
  "$bin" $(options "$t") -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$scratch" 2>"$build/fuzz-$t.log"
  status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$t.log"
  if [[ $status -ne 0 ]]; then
    failed+=("$t")
    grep -A40 -E '^==[0-9]+==ERROR|runtime error|^INFO: a leak|deadly signal' "$build/fuzz-$t.log" | head -60
  fi
  rm -rf "$scratch"
done
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzzing found failures in: ${failed[*]} (inputs in $build/fuzz-findings/, logs in $build/fuzz-<target>.log)"
  exit 1
fi
