#!/usr/bin/env bash
# Builds Corvane for Linux, Windows (MinGW-w64) and Linux with sanitizers, then runs the unit
# tests and the black-box tests on all three. Installs what a fresh Debian 12 machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

install_missing cmake:cmake g++:g++ x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
    x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 /usr/lib/wine/wine64:wine64 \
    /usr/src/googletest/CMakeLists.txt:googletest pytest:python3-pytest
# The README's recipes, which the tests run as written.
install_missing cwebp:webp

jobs=$(nproc)
for preset in linux windows linux-asan; do
    echo "=== build: $preset"
    cmake --preset "$preset" -DCORVANE_TESTS=ON >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
done

prepare_wine_prefix

for preset in linux windows linux-asan; do
    echo "=== unit tests: $preset"
    ctest --preset "$preset"
done

echo "=== black-box tests: linux, windows, linux-asan"
/usr/bin/python3 -m pytest -q -rs tests/blackbox "$@"
