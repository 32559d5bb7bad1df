#!/bin/sh
# Benchmarks, run by hand (never part of the test run):
#
#   bench/run-bench.sh [BUILD_DIR]        default BUILD_DIR: build
#
# Makes the 65,000-row price list in bench/out (once), builds the bench programs, then
# reports for parsing it: our reader (first parse in fresh processes, as a user opening the
# list sees it, and repeated parses in one process), xlrd's open_workbook and FreeXL reading
# every cell, with medians, spread and peak memory. Environment: RUNS (default 7) for our
# reader, OTHER_RUNS (default 5) for xlrd and FreeXL.
#
# To add a figure, write a bench_NAME function that prints "label<TAB>value" lines and add
# it to the list at the end.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
OUT=$ROOT/bench/out
BIG=$OUT/big-65k.xls
BIGX=$OUT/big-65k.xlsx   # the same list saved by ssconvert (gnumeric)
BIG250K=$OUT/big-250k.xlsx  # .xlsx lists past what an .xls holds, made by make-bigxlsx.py
BIG1M=$OUT/big-1m.xlsx
RUNS=${RUNS:-7}
OTHER_RUNS=${OTHER_RUNS:-5}
PY=/usr/bin/python3   # the one with Debian's python3-xlrd
mkdir -p "$OUT"

# median min max of the numbers on standard input, one per line
stats() {
    sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "n/a"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.1f ms (min %.1f, max %.1f, n=%d)\n", m, v[1], v[NR], NR }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }

make_big() {
    if [ ! -s "$BIG" ]; then
        echo "making $BIG ..." >&2
        "$ROOT/../shared/tools/make-pricelist" --seed 5 --rows 65000 --siblings 1 --sibling-rows 20000 -o "$BIG" >&2
    fi
}

build() {
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    fi
    cmake --build "$BUILD" --target bench_xlsparse bench_opentoready bench_treeclick bench_marginwrite bench_findsearch \
        pricelist bench_coldstart bench_emptywindow bench_emptyform -j2 >&2
}

bench_parse() {
    size=$(stat -c %s "$BIG")
    # First parse in a fresh process each time: page faults and cold caches included.
    : > "$OUT/fresh.txt"
    i=0
    while [ $i -lt "$RUNS" ]; do
        "$BUILD/bin/bench_xlsparse" "$BIG" 1 >> "$OUT/fresh.txt"
        i=$((i + 1))
    done
    "$BUILD/bin/bench_xlsparse" "$BIG" "$RUNS" > "$OUT/warm.txt"
    printf 'file\t%s (%s bytes)\n' "$BIG" "$size"
    printf 'ours, first parse (CPU)\t%s\n' "$(field cpu_median_ms < "$OUT/fresh.txt" | stats)"
    printf 'ours, first parse (wall)\t%s\n' "$(field wall_median_ms < "$OUT/fresh.txt" | stats)"
    printf 'ours, repeated in one process (CPU)\t%s\n' "$(
        awk '$1 == "cpu_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/warm.txt" | stats)"
    printf 'ours, repeated in one process (wall)\t%s\n' "$(
        awk '$1 == "wall_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/warm.txt" | stats)"
    peak=$(field peak_rss_kb < "$OUT/fresh.txt" | sort -n | tail -1)
    base=$(field baseline_rss_kb < "$OUT/fresh.txt" | sort -n | tail -1)
    printf 'ours, peak memory\t%s KB process peak (%s KB before reading), %.2fx / %.2fx the file\n' \
        "$peak" "$base" "$(echo "$peak * 1024 / $size" | bc -l)" "$(echo "($peak - $base) * 1024 / $size" | bc -l)"
    printf 'ours, cells read\t%s\n' "$(field cells < "$OUT/warm.txt")"
    field cpu_median_ms < "$OUT/fresh.txt" | median > "$OUT/ours-first.ms"
    awk '$1 == "cpu_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/warm.txt" | median > "$OUT/ours-warm.ms"
}

bench_xlrd() {
    if ! $PY -c 'import xlrd' 2>/dev/null; then
        printf 'xlrd\tnot installed (python3-xlrd)\n'
        return
    fi
    : > "$OUT/xlrd.txt"
    i=0
    while [ $i -lt "$OTHER_RUNS" ]; do
        $PY - "$BIG" >> "$OUT/xlrd.txt" <<'EOF'
import sys, time, xlrd
c0, w0 = time.process_time(), time.perf_counter()
xlrd.open_workbook(sys.argv[1])
print("%.1f %.1f" % ((time.process_time() - c0) * 1e3, (time.perf_counter() - w0) * 1e3))
EOF
        i=$((i + 1))
    done
    printf 'xlrd open_workbook (CPU)\t%s\n' "$(awk '{ print $1 }' "$OUT/xlrd.txt" | stats)"
    awk '{ print $1 }' "$OUT/xlrd.txt" | median > "$OUT/xlrd.ms"
}

bench_freexl() {
    if ! cc -O2 -o "$OUT/freexl_read" "$ROOT/bench/freexl_read.c" -lfreexl 2>/dev/null; then
        printf 'FreeXL\tnot available (libfreexl-dev)\n'
        return
    fi
    : > "$OUT/freexl.txt"
    i=0
    while [ $i -lt "$OTHER_RUNS" ]; do
        "$OUT/freexl_read" "$BIG" >> "$OUT/freexl.txt"
        i=$((i + 1))
    done
    printf 'FreeXL, every cell (CPU)\t%s\n' "$(field cpu_ms < "$OUT/freexl.txt" | stats)"
    field cpu_ms < "$OUT/freexl.txt" | median > "$OUT/freexl.ms"
}

# Query layer: reading, loading into the engine and the start-up product statement, each in a
# fresh process as at start-up.
bench_sql() {
    stmt="Select* from [big-65k].[Prices\$] where ProductOrderCode <> '' ORDER BY ProductOrderCode"
    : > "$OUT/sql.txt"
    i=0
    while [ $i -lt "$RUNS" ]; do
        "$BUILD/bin/pricelist" sql "$BIG" "$stmt" --time 2>&1 >/dev/null | tail -1 |
            sed -E 's/.*read ([0-9.]+) ms, load ([0-9.]+) ms, query ([0-9.]+) ms.*total ([0-9.]+) ms.*/read \1 load \2 query \3 total \4/' >> "$OUT/sql.txt"
        i=$((i + 1))
    done
    for phase in read load query total; do
        printf 'query layer, %s (wall)\t%s\n' "$phase" "$(awk -v p="$phase" '{ for (j = 1; j < NF; j++) if ($j == p) print $(j + 1) }' "$OUT/sql.txt" | stats)"
    done
}

# The program's whole path from building its windows to the first paint of the loaded list.
bench_open() {
    size=$(stat -c %s "$BIG")
    : > "$OUT/open-fresh.txt"
    i=0
    while [ $i -lt "$RUNS" ]; do
        QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_opentoready" "$BIG" 1 2>/dev/null >> "$OUT/open-fresh.txt"
        i=$((i + 1))
    done
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_opentoready" "$BIG" "$RUNS" 2>/dev/null > "$OUT/open-warm.txt"
    printf 'open-to-ready, first in a process (CPU)\t%s\n' "$(field cpu_median_ms < "$OUT/open-fresh.txt" | stats)"
    printf 'open-to-ready, first in a process (wall)\t%s\n' "$(field wall_median_ms < "$OUT/open-fresh.txt" | stats)"
    printf 'open-to-ready, repeated in one process (CPU)\t%s\n' "$(
        awk '$1 == "cpu_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/open-warm.txt" | stats)"
    peak=$(field peak_rss_kb < "$OUT/open-fresh.txt" | sort -n | tail -1)
    base=$(field baseline_rss_kb < "$OUT/open-fresh.txt" | sort -n | tail -1)
    printf 'open-to-ready, peak memory\t%s KB process peak (%s KB with the windows toolkit loaded), %.2fx / %.2fx the file\n' \
        "$peak" "$base" "$(echo "$peak * 1024 / $size" | bc -l)" "$(echo "($peak - $base) * 1024 / $size" | bc -l)"
    field cpu_median_ms < "$OUT/open-fresh.txt" | median > "$OUT/open-first.ms"
}

# Clicks on the category tree of the started program: a level-1 node and the root.
bench_tree() {
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_treeclick" "$BIG" 3 2>/dev/null > "$OUT/tree.txt"
    for k in start_up_root_click_cpu_ms level1_first_click_cpu_median_ms level1_click_cpu_median_ms \
             level1_click_wall_median_ms root_click_cpu_median_ms root_click_wall_median_ms \
             grid_page_paint_cpu_median_ms; do
        printf 'tree, %s\t%s\n' "$k" "$(field "$k" < "$OUT/tree.txt")"
    done
}

# Leaving the margin edit on the big list: write I1, save atomically, reconnect.
bench_margin() {
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_marginwrite" "$BIG" "$RUNS" 2>/dev/null > "$OUT/margin.txt"
    printf 'margin write, DiscountTbExit (wall)\t%s\n' "$(
        awk '$1 == "wall_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/margin.txt" | stats)"
    printf 'margin write, DiscountTbExit (CPU)\t%s\n' "$(
        awk '$1 == "cpu_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/margin.txt" | stats)"
    field cpu_median_ms < "$OUT/margin.txt" > "$OUT/margin.ms"
}

# The same list saved as .xlsx by ssconvert: the program's open-to-ready against openpyxl
# loading it read-only and reading every row, in the same run.
bench_xlsx() {
    if ! command -v ssconvert >/dev/null 2>&1; then
        printf 'xlsx\tnot available (gnumeric)\n'
        return
    fi
    if [ ! -s "$BIGX" ] || [ "$BIGX" -ot "$BIG" ]; then
        ssconvert --export-type=Gnumeric_Excel:xlsx2 "$BIG" "$BIGX" >/dev/null 2>&1
    fi
    "$BUILD/bin/bench_xlsparse" "$BIGX" "$RUNS" > "$OUT/xlsx-parse.txt"
    printf 'xlsx file\t%s (%s bytes)\n' "$BIGX" "$(stat -c %s "$BIGX")"
    printf 'xlsx, parse repeated in one process (CPU)\t%s\n' "$(
        awk '$1 == "cpu_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/xlsx-parse.txt" | stats)"
    open_runs "$BIGX" xlsx-open xlsx
    openpyxl_against "$BIGX" xlsx-open
}

# The program's open-to-ready of FILE, first in a fresh process, RUNS times: the medians go to
# $OUT/NAME.ms (CPU) and $OUT/NAME-wall.ms, labelled LABEL.
open_runs() {
    : > "$OUT/$2.txt"
    i=0
    while [ $i -lt "$RUNS" ]; do
        QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_opentoready" "$1" 1 2>/dev/null >> "$OUT/$2.txt"
        i=$((i + 1))
    done
    printf '%s, open-to-ready, first in a process (CPU)\t%s\n' "$3" "$(field cpu_median_ms < "$OUT/$2.txt" | stats)"
    printf '%s, open-to-ready, first in a process (wall)\t%s\n' "$3" "$(field wall_median_ms < "$OUT/$2.txt" | stats)"
    field cpu_median_ms < "$OUT/$2.txt" | median > "$OUT/$2.ms"
    field wall_median_ms < "$OUT/$2.txt" | median > "$OUT/$2-wall.ms"
}

# openpyxl loading FILE read-only and reading every row, OTHER_RUNS times, beside the
# program's open-to-ready medians in $OUT/NAME.ms (CPU) and $OUT/NAME-wall.ms.
openpyxl_against() {
    if ! $PY -c 'import openpyxl' 2>/dev/null; then
        printf 'openpyxl\tnot installed (python3-openpyxl)\n'
        return
    fi
    : > "$OUT/openpyxl.txt"
    i=0
    while [ $i -lt "$OTHER_RUNS" ]; do
        $PY - "$1" 2>/dev/null >> "$OUT/openpyxl.txt" <<'PYEOF'
import sys, time, openpyxl
c0, w0 = time.process_time(), time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
for ws in wb.worksheets:
    for row in ws.iter_rows(values_only=True):
        pass
print("%.1f %.1f" % ((time.process_time() - c0) * 1e3, (time.perf_counter() - w0) * 1e3))
PYEOF
        i=$((i + 1))
    done
    printf 'openpyxl read-only, every row (CPU)\t%s\n' "$(awk '{ print $1 }' "$OUT/openpyxl.txt" | stats)"
    printf 'openpyxl read-only, every row (wall)\t%s\n' "$(awk '{ print $2 }' "$OUT/openpyxl.txt" | stats)"
    o=$(awk '{ print $1 }' "$OUT/openpyxl.txt" | median)
    ow=$(awk '{ print $2 }' "$OUT/openpyxl.txt" | median)
    printf 'open-to-ready/openpyxl (CPU)\t1/%.1f\n' "$(echo "$o / $(cat "$OUT/$2.ms")" | bc -l)"
    printf 'open-to-ready/openpyxl (wall)\t1/%.1f\n' "$(echo "$ow / $(cat "$OUT/$2-wall.ms")" | bc -l)"
}

# Lists of 250,000 and 1,000,000 products as .xlsx: open-to-ready of the first beside openpyxl
# and SheetJS (npm package xlsx in bench/out/sheetjs, readFile with dense: true); on the second
# the peak memory of open-to-ready, tree clicks, grid paints, quick find, search and the margin write.
bench_bigxlsx() {
    [ -s "$BIG250K" ] || $PY "$ROOT/bench/make-bigxlsx.py" 250000 "$BIG250K"
    [ -s "$BIG1M" ] || $PY "$ROOT/bench/make-bigxlsx.py" 1000000 "$BIG1M"
    printf '250k file\t%s (%s bytes)\n' "$BIG250K" "$(stat -c %s "$BIG250K")"
    open_runs "$BIG250K" big250k-open 250k
    openpyxl_against "$BIG250K" big250k-open
    if command -v node >/dev/null 2>&1; then
        if [ ! -d "$OUT/sheetjs/node_modules/xlsx" ]; then
            mkdir -p "$OUT/sheetjs" && (cd "$OUT/sheetjs" && npm install xlsx >/dev/null 2>&1) || true
        fi
        if [ -d "$OUT/sheetjs/node_modules/xlsx" ]; then
            : > "$OUT/sheetjs.txt"
            i=0
            while [ $i -lt "$OTHER_RUNS" ]; do
                node -e 'const X = require(process.argv[1]); const c0 = process.cpuUsage(), w0 = process.hrtime.bigint();
                         X.readFile(process.argv[2], {dense: true}); const c = process.cpuUsage(c0);
                         console.log(((c.user + c.system) / 1e3).toFixed(1), (Number(process.hrtime.bigint() - w0) / 1e6).toFixed(1));' \
                    "$OUT/sheetjs/node_modules/xlsx" "$BIG250K" >> "$OUT/sheetjs.txt"
                i=$((i + 1))
            done
            printf 'SheetJS readFile dense (CPU)\t%s\n' "$(awk '{ print $1 }' "$OUT/sheetjs.txt" | stats)"
            printf 'SheetJS readFile dense (wall)\t%s\n' "$(awk '{ print $2 }' "$OUT/sheetjs.txt" | stats)"
        fi
    fi
    printf '1M file\t%s (%s bytes)\n' "$BIG1M" "$(stat -c %s "$BIG1M")"
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_opentoready" "$BIG1M" 1 2>/dev/null > "$OUT/big1m-open.txt"
    printf '1M open-to-ready (wall)\t%s ms\n' "$(field wall_median_ms < "$OUT/big1m-open.txt")"
    printf '1M open-to-ready peak memory\t%s MiB\n' "$(field peak_rss_kb < "$OUT/big1m-open.txt" | awk '{ printf "%.0f", $1 / 1024 }')"
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_treeclick" "$BIG1M" 3 2>/dev/null > "$OUT/big1m-tree.txt"
    printf '1M level-1 tree click (CPU)\tmedian %s ms, max %s ms\n' "$(field level1_click_cpu_median_ms < "$OUT/big1m-tree.txt")" \
        "$(field level1_click_cpu_max_ms < "$OUT/big1m-tree.txt")"
    printf '1M grid page paint (wall)\tmedian %s ms, max %s ms\n' "$(field grid_page_paint_wall_median_ms < "$OUT/big1m-tree.txt")" \
        "$(field grid_page_paint_wall_max_ms < "$OUT/big1m-tree.txt")"
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_findsearch" "$BIG1M" "$BIG1M" 5 2>/dev/null | grep -E 'quick find|search, two' |
        sed 's/^/1M /'
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_marginwrite" "$BIG1M" 5 2>/dev/null > "$OUT/big1m-margin.txt"
    printf '1M margin write (write, save, reconnect; wall)\t%s\n' "$(
        awk '$1 == "wall_runs_ms" { for (i = 2; i <= NF; i++) print $i }' "$OUT/big1m-margin.txt" | stats)"
}

# Cold start as a person sees it: fresh processes timed whole from outside (bench_coldstart), the
# program's open-to-ready on a tiny list and on the big one beside an empty Qt window of a label, a
# tree and a table, and xlrd's open of the big list (its process less one that only imports xlrd),
# interleaved round by round. COLD_ROUNDS (default 15).
bench_coldstart() {
    if ! $PY -c 'import xlrd' 2>/dev/null; then
        printf 'cold start\tnot run: xlrd is not installed (python3-xlrd)\n'
        return
    fi
    cp "$ROOT/tests/data/vendor-only.xls" "$OUT/tiny.xls"
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' "$BUILD/bin/bench_coldstart" "${COLD_ROUNDS:-15}" \
        empty "$BUILD/bin/bench_emptywindow" -- \
        form "$BUILD/bin/bench_emptyform" -- \
        tiny "$BUILD/bin/bench_opentoready" "$OUT/tiny.xls" 1 -- \
        big "$BUILD/bin/bench_opentoready" "$BIG" 1 -- \
        xlrd-import $PY -c 'import xlrd' -- \
        xlrd-open $PY -c 'import sys, xlrd; xlrd.open_workbook(sys.argv[1])' "$BIG" > "$OUT/coldstart.txt"
    awk '{ printf "cold start, %s (wall)\tmedian %s ms (min %s, max %s), CPU %s ms, peak %s KB\n", $1, $3, $5, $7, $9, $11 }' "$OUT/coldstart.txt"
    # "form" is the empty window of the main window's own controls, "empty" the bare one.
    awk '{ w[$1] = $3 }
    END {
        xlrd = w["xlrd-open"] - w["xlrd-import"]
        printf "cold start, tiny list / empty window of the same controls\t%.2fx (/ bare window %.2fx)\n", w["tiny"] / w["form"], w["tiny"] / w["empty"]
        for (i = 0; i < 2; ++i) {
            floor = i ? "empty" : "form"
            above = w["big"] - w[floor]
            printf "cold start, big list above the %s\t%.1f ms, 1/%.1f of xlrd open_workbook (%.1f ms)\n", i ? "bare window" : "window of the same controls", above, xlrd / (above > 0 ? above : 0.1), xlrd
        }
    }' "$OUT/coldstart.txt"
}

ratios() {
    for other in xlrd freexl; do
        [ -s "$OUT/$other.ms" ] || continue
        o=$(cat "$OUT/$other.ms")
        printf 'ours/%s, first parse\t1/%.1f\n' "$other" "$(echo "$o / $(cat "$OUT/ours-first.ms")" | bc -l)"
        printf 'ours/%s, repeated\t1/%.1f\n' "$other" "$(echo "$o / $(cat "$OUT/ours-warm.ms")" | bc -l)"
        [ -s "$OUT/margin.ms" ] &&
            printf 'margin write/%s\t1/%.1f\n' "$other" "$(echo "$o / $(cat "$OUT/margin.ms")" | bc -l)"
        [ -s "$OUT/open-first.ms" ] &&
            printf 'open-to-ready/%s\t1/%.1f\n' "$other" "$(echo "$o / $(cat "$OUT/open-first.ms")" | bc -l)"
    done
}

# The 65,000-row .xls is made only for the benches that read it.
case " ${BENCHES:-all} " in " bench_bigxlsx ") ;; *) make_big ;; esac
build
rm -f "$OUT"/*.ms
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# BENCHES picks some of them, e.g. BENCHES="bench_tree bench_xlrd".
for b in ${BENCHES:-bench_parse bench_sql bench_open bench_tree bench_margin bench_xlrd bench_freexl bench_xlsx bench_bigxlsx bench_coldstart ratios}; do
    $b
done | column -t -s "$(printf '\t')"
echo "targets: parse at most 1/20 of xlrd and 1/6 of FreeXL, peak memory under 3x the file;"
echo "         open-to-ready at most 1/10 of xlrd and 1/3 of FreeXL, peak memory under 4x the file;"
echo "         margin write (write, save, reconnect) median under 250 ms;"
echo "         .xlsx open-to-ready at most 1/10 of openpyxl (read-only, every row);"
echo "         250,000-row .xlsx open-to-ready at most 1/15 of openpyxl; on the 1,000,000-row list: open-to-ready"
echo "         peak memory at most 400 MiB, level-1 tree click and quick find under 150 ms, two-key search under"
echo "         300 ms, margin write under 3 s, grid page paints under 5 ms"
echo "         cold start: the tiny list's process at most 1.10x the empty window's, the big list's"
echo "         time above the empty window at most 1/20 of xlrd's open"
