#!/usr/bin/env bash
# Renders the program's icon at the sizes the icon theme looks for, into packaging/icons/.
# Run after changing packaging/com.pelorin.ProductSearch.svg; needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging"
id=com.pelorin.ProductSearch
for n in 16 22 24 32 48 64 128 256; do
    mkdir -p "icons/${n}x${n}"
    rsvg-convert -w "$n" -h "$n" "$id.svg" -o "icons/${n}x${n}/$id.png"
done
