#!/usr/bin/env bash
# Builds the Linux program and runs Corvane on an example batch: it makes a few text files,
# compresses each of them in parallel, then checks every archive, with a log and output files.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing cmake:cmake g++:g++ gzip:gzip

cmake --preset linux -DCORVANE_TESTS=OFF >/dev/null
cmake --build --preset linux -j"$(nproc)" --target corvane

work=build/demo
rm -rf "$work"
mkdir -p "$work/data"
for i in $(seq -w 1 12); do
    seq 1 $((20000 * 10#$i)) | sed "s/^/record $i line /" > "$work/data/part-$i.txt"
done
corvane=build/linux/corvane

echo "--- 1. one gzip per file name read from standard input, at most 4 at a time, through a pattern"
printf '%s\n' "$work"/data/*.txt |
    "$corvane" --count=4 --logfile="$work/corvane.log" --pattern='gzip -9 -k -f {{0}}' --stdin

echo "--- 2. commands from a file: check every archive, each one's output in its own file"
ls "$work"/data/*.gz | sed 's/^/gzip -t -v /' > "$work/check.txt"
"$corvane" --count=4 --logfile="$work/corvane.log" --out-path="$work/out" --input="$work/check.txt"

echo "--- the log of both runs: $work/corvane.log"
cat "$work/corvane.log"
