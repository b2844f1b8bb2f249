#!/bin/sh
# Queuing benchmark: 1,000,000 commands of about 40 characters through standard input and
# through an input file, plain and with patterns; prints fill time and peak resident memory.
# Usage: bench/queue_benchmark.sh [BUILD_DIR]   (default build/linux, built with its preset)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The queue and its readers are the task layer: it and the layers below it, highest first.
cmake --build "$build" --target corvane_tasks -j2 >/dev/null
g++ -std=c++20 -O2 -I"$build/layers/tasks" "$root/bench/queue_benchmark.cpp" "$build/libcorvane_tasks.a" \
    "$build/libcorvane_config.a" "$build/libcorvane_output.a" "$build/libcorvane_base.a" -ldl \
    -o "$work/queue_benchmark"

awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "convert img_%06d.png img_%06d.jpg\n", i, i }' >"$work/full.txt"
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "img_%06d.png\n", i }' >"$work/names.txt"

run() {
    input=$1
    shift
    "$work/queue_benchmark" stdin "$@" <"$input"
    "$work/queue_benchmark" file "$input" "$@"
}
run "$work/full.txt"
run "$work/full.txt" "--pattern=convert {{0}} {{1}} {{2}}"
run "$work/names.txt" "--pattern=convert {{0}} {{0:N}}.jpg"
