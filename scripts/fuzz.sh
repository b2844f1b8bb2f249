#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: Clang, libFuzzer, ASan, UBSan) and runs each for
# SECONDS (default 30), one after the other, from the seed corpora in tests/fuzz/corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: format, command_line_splitter, ...
# Inputs that reach new code collect in build/fuzz/corpus/TARGET and are used again next time.
# An input that breaks a target's property is kept as build/fuzz/findings/TARGET-crash-*, and
# the script fails after running the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for source in tests/fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        [ "$name" = fuzz_support ] || targets+=("${name#fuzz_}")
    done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

mkdir -p build/fuzz/findings
failed=()
for target in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$target"
    log="build/fuzz/$target.log"
    echo "=== fuzz: $target for ${seconds}s"
    if "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="build/fuzz/findings/$target-" \
        "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
        grep -E '^Done [0-9]+ runs' "$log" || true
    else
        grep -E '^==== |^SUMMARY|Test unit written' "$log" || tail -n 30 "$log"
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "=== fuzz: properties broken in: ${failed[*]} (logs in build/fuzz/*.log)"
    exit 1
fi
