#!/usr/bin/env bash
# tools/fuzz.sh TARGET SECONDS [BUILD_DIR]
# Runs one libFuzzer target (cfb, biff, open, write) for SECONDS. Builds it first with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in BUILD_DIR (default build-fuzz). Seeds: the
# fixture workbooks (tests/data/encrypted: saved encrypted under the default password, one for
# each method), ../shared/corpus/xls when it is there, and the inputs already found
# (tests/data/fuzz/TARGET). The growing corpus stays in BUILD_DIR/fuzz-corpus/TARGET; a finding
# lands in BUILD_DIR/fuzz-findings/TARGET/: fix it, then add it to tests/data/fuzz/TARGET.
# Needs clang and libclang-rt-dev. A run over 1 s on one input counts as a hang (TIMEOUT=N to
# allow more where the machine is shared: the limit is wall-clock time).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: $0 cfb|biff|open|write SECONDS [BUILD_DIR]}"
seconds="${2:?usage: $0 cfb|biff|open|write SECONDS [BUILD_DIR]}"
build="${3:-$root/build-fuzz}"
case "$target" in cfb|biff|open|write) ;; *) echo "unknown target $target (cfb, biff, open, write)" >&2; exit 2 ;; esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPL_FUZZ=ON "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"${JOBS:-2}" --target "fuzz_$target" fuzz_seeds

seeds="$build/fuzz-seeds/$target"
corpus="$build/fuzz-corpus/$target"
findings="$build/fuzz-findings/$target"
mkdir -p "$seeds" "$corpus" "$findings"
files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find "$root/tests/data" "$root/tests/data/encrypted" -maxdepth 1 -name '*.xls' -print0
    [ -d "$root/../shared/corpus/xls" ] && find "$root/../shared/corpus/xls" -name '*.xls' -print0)
if [ "$target" = biff ]; then
    "$build/bin/fuzz_seeds" "$seeds" "${files[@]}" >/dev/null
else
    for f in "${files[@]}"; do cp -f "$f" "$seeds/$(basename "$(dirname "$f")")-$(basename "$f")"; done
fi
[ -d "$root/tests/data/fuzz/$target" ] && cp -f "$root/tests/data/fuzz/$target"/* "$seeds/" 2>/dev/null || true

# Inputs are cut to MAX_LEN bytes (default 64 KB: big seeds make runs slow, and a cut workbook is
# a good damaged one). One allocation past 512 MB on any input is a finding: memory must stay
# bounded by the file. With TIMEOUT raised, units over 1 s are still reported ("Slowest unit"):
# replay them alone to tell a slow input from a busy machine.
exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout="${TIMEOUT:-1}" -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -report_slow_units=1 -max_len="${MAX_LEN:-65536}" -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds"
