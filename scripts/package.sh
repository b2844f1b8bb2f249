#!/usr/bin/env bash
# Builds the packages into build/package: corvane_VERSION_amd64.deb for Debian and
# corvane-VERSION-win64.zip for Windows. Installs what a fresh Debian 12 machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing cmake:cmake g++:g++ x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
    x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 scdoc:scdoc dpkg-shlibdeps:dpkg-dev

for preset in linux windows; do
    echo "=== package: $preset"
    # A build the tests configured keeps its tests; a new one is made without them.
    tests=()
    [ -f "build/$preset/CMakeCache.txt" ] || tests=(-DCORVANE_TESTS=OFF)
    cmake --preset "$preset" "${tests[@]}" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)"
    cpack --preset "$preset"
done
ls -l build/package/*.deb build/package/*.zip
