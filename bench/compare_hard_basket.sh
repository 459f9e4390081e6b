#!/bin/sh
# Side-by-side runs of two hard_basket_bench builds (before and after a
# change) on the hard requests, alternating per request so that both see the
# same load on a shared machine. Prints each request's line from both, then
# per kind the mean answer ratio after / before.
#
#   bench/compare_hard_basket.sh BEFORE AFTER [BUDGET] [SEEDS] [KINDS]
#     BUDGET  seconds per search (default 10)
#     SEEDS   FIRST:LAST (default 1:3)
#     KINDS   space-separated kinds (default "gapA gapB gapC narrow sparse")
set -eu
before=$1
after=$2
budget=${3:-10}
seeds=${4:-1:3}
kinds=${5:-"gapA gapB gapC narrow sparse"}
first=${seeds%%:*}
last=${seeds##*:}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

printf "%-6s %-7s %4s %12s %12s %7s %12s %9s %9s %9s %7s %7s\n" side kind seed answer bound "gap%" start first_s answer_s \
  proof_s took_s cpu_s
for kind in $kinds; do
  seed=$first
  while [ "$seed" -le "$last" ]; do
    for side in before after; do
      if [ "$side" = before ]; then bin=$before; else bin=$after; fi
      "$bin" --budget "$budget" --seeds "$seed:$seed" "$kind" | tail -n 1 |
        awk -v side="$side" '{ printf "%-6s %s\n", side, $0 }' | tee -a "$out"
    done
    seed=$((seed + 1))
  done
done
echo
awk '{ v[$1, $2] += $4; n[$1, $2]++; kinds[$2] = 1 }
  END { for (k in kinds) printf "%-7s mean answer after/before %.4f\n", k,
        (v["after", k] / n["after", k]) / (v["before", k] / n["before", k]) }' "$out" | sort
