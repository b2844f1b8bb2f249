#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: Clang, libFuzzer, ASan, UBSan) and runs each for
# SECONDS (default 30), one after the other, from the seed corpora in tests/fuzz/corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: format, command_line_splitter, ...
# Seeds and a target's dictionary (tests/fuzz/TARGET.dict) come from the repository; inputs that
# reach new code collect in build/fuzz/corpus/TARGET and are used again next time.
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

# Absolute paths: a target may work in a directory of its own.
root=$PWD
mkdir -p build/fuzz/findings
failed=()
for target in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$target"
    log="build/fuzz/$target.log"
    echo "=== fuzz: $target for ${seconds}s"
    # A target's words (tests/fuzz/TARGET.dict) lead the fuzzer to the grammar sooner.
    dictionary=()
    [ -f "tests/fuzz/$target.dict" ] && dictionary=(-dict="$root/tests/fuzz/$target.dict")
    if "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 "${dictionary[@]}" \
        -artifact_prefix="$root/build/fuzz/findings/$target-" \
        "$root/build/fuzz/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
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
