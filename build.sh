#!/usr/bin/env bash
# ./build.sh run [WORKBOOK]   install what is missing, build, start the program
# ./build.sh test             install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libsqlite3-dev libhunspell-dev hunspell-en-au libsodium-dev fonts-dejavu-core libssl-dev
          python3-xlrd gnumeric libzip-dev python3-openpyxl libdeflate-dev
          desktop-file-utils appstream dpkg-dev
          xvfb xdotool at-spi2-core dbus-x11 gir1.2-atspi-2.0 python3-gi x11-apps openbox libspreadsheet-writeexcel-perl
          libfontconfig-dev)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build
}

case "${1:-}" in
    run)
        install_missing; build
        shift
        exec build/bin/ProductSearch "$@" ;;
    test)
        install_missing; build
        cd build && ctest --output-on-failure -j2 ;;
    package)
        install_missing; build
        cd build && cpack ;;
    *)
        echo "usage: $0 run [WORKBOOK] | test | package" >&2; exit 2 ;;
esac
