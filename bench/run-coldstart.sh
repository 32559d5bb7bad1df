#!/bin/sh
# Cold start, run by hand (never part of the test run):
#
#   bench/run-coldstart.sh [BUILD_DIR]        default BUILD_DIR: build
#
# Starts fresh processes and times each whole one from outside (bench_coldstart): the program's
# open-to-ready on a tiny list and on the 65,000-row list (with its 20,000-row sibling), an empty
# Qt window of a label, a tree and a table (bench_emptywindow), and xlrd's open_workbook of the
# 65,000-row list, interleaved round by round. xlrd's open is its process less a process that
# only imports xlrd. Environment: ROUNDS (default 15).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
OUT=$ROOT/bench/out
BIG=$OUT/big-65k.xls
TINY=$OUT/tiny.xls
ROUNDS=${ROUNDS:-15}
PY=/usr/bin/python3   # the one with Debian's python3-xlrd
mkdir -p "$OUT"

if [ ! -s "$BIG" ]; then
    echo "making $BIG ..." >&2
    "$ROOT/../shared/tools/make-pricelist" --seed 5 --rows 65000 --siblings 1 --sibling-rows 20000 -o "$BIG" >&2
fi
cp "$ROOT/tests/data/vendor-only.xls" "$TINY"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$BUILD" --target bench_coldstart bench_emptywindow bench_opentoready -j2 >&2
if ! $PY -c 'import xlrd' 2>/dev/null; then
    echo "xlrd is not installed (python3-xlrd)" >&2
    exit 1
fi

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' "$BUILD/bin/bench_coldstart" "$ROUNDS" \
    empty "$BUILD/bin/bench_emptywindow" -- \
    tiny "$BUILD/bin/bench_opentoready" "$TINY" 1 -- \
    big "$BUILD/bin/bench_opentoready" "$BIG" 1 -- \
    python-xlrd-import "$PY" -c 'import xlrd' -- \
    python-xlrd-open "$PY" -c 'import sys, xlrd; xlrd.open_workbook(sys.argv[1])' "$BIG" \
    > "$OUT/coldstart.txt"
cat "$OUT/coldstart.txt"
awk '{ w[$1] = $3 }
END {
    xlrd = w["python-xlrd-open"] - w["python-xlrd-import"]
    above = w["big"] - w["empty"]
    printf "tiny list / empty window (wall)\t%.2fx\t(target at most 1.10x)\n", w["tiny"] / w["empty"]
    printf "65,000-row list above the empty window\t%.1f ms\n", above
    printf "xlrd open_workbook of the same file\t%.1f ms\n", xlrd
    printf "above the empty window / xlrd\t1/%.1f\t(target at most 1/20)\n", xlrd / (above > 0 ? above : 0.1)
}' "$OUT/coldstart.txt" | column -t -s "$(printf '\t')"
