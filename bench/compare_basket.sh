#!/bin/sh
# Side-by-side timing of two basket_bench builds (before and after a change)
# on a shared, noisy machine: the two binaries run in alternating rounds, so
# both see the same load, and each benchmark's figure is the median CPU time
# over the rounds. Prints, per benchmark, both medians and after / before.
#
#   bench/compare_basket.sh BEFORE AFTER [ROUNDS] [FILTER]
#     BEFORE, AFTER  two basket_bench executables
#     ROUNDS         alternating rounds (default 5)
#     FILTER         --benchmark_filter regex (default: FastBasket and Solve)
#
# Solve/<name> was called DenseSolve/<name> while the solver also took a
# dense layout; the two names are matched.
set -eu
before=$1
after=$2
rounds=${3:-5}
filter=${4:-'^(FastBasket|Solve|DenseSolve)/'}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

r=1
while [ "$r" -le "$rounds" ]; do
  for side in before after; do
    if [ "$side" = before ]; then bin=$before; else bin=$after; fi
    "$bin" --benchmark_filter="$filter" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null |
      grep '^"' | sed 's/^"DenseSolve/"Solve/' |
      awk -F, -v side="$side" '{ gsub(/"/, "", $1); print side, $1, $4 }' >>"$out/times"
  done
  r=$((r + 1))
done

# Median per (side, benchmark), then the ratio.
printf "%-28s %12s %12s %8s\n" "benchmark (median cpu ms)" before after ratio
sort -k1,1 -k2,2 -k3,3g "$out/times" |
  awk '
    { key = $1 " " $2; v[key, ++n[key]] = $3 }
    END {
      for (key in n) {
        c = n[key]
        med = (c % 2) ? v[key, (c + 1) / 2] : (v[key, c / 2] + v[key, c / 2 + 1]) / 2
        split(key, p, " ")
        m[p[1], p[2]] = med
        names[p[2]] = 1
      }
      for (name in names) {
        if (!((("before", name) in m) && (("after", name) in m))) continue
        printf "%-28s %12.4f %12.4f %8.3f\n", name, m["before", name], m["after", name],
               m["after", name] / m["before", name]
      }
    }' | sort
