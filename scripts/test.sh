#!/usr/bin/env bash
# Builds Corvane for Linux, Windows (MinGW-w64) and Linux with sanitizers, then runs the unit
# tests and the black-box tests on all three, and the black-box tests once more on the Linux
# build started as on a kernel without pidfds (tests/nopidfd); builds with Clang too, runs its
# unit tests and each fuzz target for 30 s. The Slurm tests start a single-node and a two-node
# cluster of their own (scripts/slurm.sh). Installs what a fresh Debian 12 machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

install_missing cmake:cmake g++:g++ x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
    x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 /usr/lib/wine/wine64:wine64 \
    /usr/src/googletest/CMakeLists.txt:googletest pytest:python3-pytest "${SLURM_TOOLS[@]}"
install_missing clang++:clang \
    /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev
# The README's recipes, which the tests run as written; the manual page and its linters.
install_missing cwebp:webp scdoc:scdoc mandoc:mandoc groff:groff-base
# The package tests: the installed manual page and completion.
install_missing man:man-db /usr/share/bash-completion/bash_completion:bash-completion
# The job-log round trip: GNU parallel reads Corvane's log and writes one for Corvane to read.
install_missing parallel:parallel

jobs=$(nproc)
for preset in linux windows linux-asan; do
    echo "=== build: $preset"
    cmake --preset "$preset" -DCORVANE_TESTS=ON >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
done

prepare_wine_prefix

# CTest holds the black-box suite too (label "blackbox"): it runs once, below, over all targets.
for preset in linux windows linux-asan; do
    echo "=== unit tests: $preset"
    ctest --preset "$preset" -LE blackbox
done

# Clang is the second compiler: the same code and its unit tests, built with it.
echo "=== build and unit tests: linux-clang"
cmake --preset linux-clang -DCORVANE_TESTS=ON >/dev/null
cmake --build --preset linux-clang -j"$jobs"
ctest --preset linux-clang -LE blackbox

# Every fuzz target for about 30 s from its seeds (scripts/fuzz.sh SECONDS runs them longer).
echo "=== fuzz targets"
scripts/fuzz.sh 30

echo "=== packages (the black-box tests install and run them)"
scripts/package.sh

echo "=== black-box tests: linux, linux-nopidfd, windows, linux-asan"
/usr/bin/python3 -m pytest -q -rs tests/blackbox "$@"
