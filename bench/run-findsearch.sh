#!/bin/sh
# Quick find and cross-sheet search on big lists, run by hand:
#
#   bench/run-findsearch.sh [BUILD_DIR]
#
# Makes bench/out/big-65k.xls (the 65,000-row list) and bench/out/search-6.xls (a 65,000-row
# price sheet and five 20,000-row siblings) once, then prints medians and spread.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
OUT=$ROOT/bench/out
mkdir -p "$OUT"
[ -s "$OUT/big-65k.xls" ] ||
    "$ROOT/../shared/tools/make-pricelist" --seed 5 --rows 65000 --siblings 1 --sibling-rows 20000 -o "$OUT/big-65k.xls" >&2
[ -s "$OUT/search-6.xls" ] ||
    "$ROOT/../shared/tools/make-pricelist" --seed 5 --rows 65000 --siblings 5 --sibling-rows 20000 -o "$OUT/search-6.xls" >&2
cmake --build "$BUILD" --target bench_findsearch -j2 >&2
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bin/bench_findsearch" "$OUT/big-65k.xls" "$OUT/search-6.xls" "${RUNS:-15}" | column -t -s "$(printf '\t')"
echo "targets: one quick-find pass under 15 ms; a two-key search over all tables under 100 ms"
