#!/usr/bin/env bash
# make-workbooks.sh OUT_DIR: the acceptance scenarios' price lists, each from its own seed.
# Exit 77 (skip) when a tool is missing, unless CI=true.
set -euo pipefail
out=$1
make=$(cd "$(dirname "$0")/../../tools" && pwd)/make-pricelist
if ! perl -MSpreadsheet::WriteExcel -e1 2>/dev/null || ! command -v ssconvert >/dev/null; then
    echo "SKIP: the price lists need libspreadsheet-writeexcel-perl and ssconvert (gnumeric)" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
mkdir -p "$out"
cd "$out"
rm -f ./*.xls ./*.xlsx
"$make" --seed 2301 --rows 300 --depth 4 --siblings 2 --other-sheets --vendor "Harbour Supplies" -o good.xls
"$make" --seed 2302 --rows 120 --nasty --empty-codes 3 --siblings 1 --other-sheets -o nasty.xls
"$make" --seed 2303 --rows 80 --formulas --cached-values --margin 20 --vendor "Margin Makers" -o formulas.xls
"$make" --seed 2304 --rows 10 --depth 2 --empty-codes 10 --vendor "" -o empty.xls
"$make" --seed 2305 --rows 150 --depth 3 --vendor "Package Traders" -o xlsx-source.xls
ssconvert --export-type=Gnumeric_Excel:xlsx2 xlsx-source.xls good.xlsx >/dev/null 2>&1

# A broken file: a workbook cut off after its first sectors.
head -c 3000 good.xls > broken.xls
"$make" --seed 2306 --rows 65000 --siblings 1 --sibling-rows 2000 --vendor "Bulk Warehouse" -o big.xls
touch ready
