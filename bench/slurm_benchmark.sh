#!/usr/bin/env bash
# Slurm benchmark: 200 short tasks, each an srun job step on a single-node cluster started for the
# run (scripts/slurm.sh), through Corvane and through GNU parallel with the same srun prefix and
# the same count, taking turns over ROUNDS rounds so that neither gets a cold or a warm cluster
# alone; prints tasks per second for each run. Slurm's own scheduling makes runs of the same
# batch vary by a factor of two or more: take several rounds. Needs root for the cluster's daemons.
# Usage: bench/slurm_benchmark.sh [BUILD_DIR] [COUNT] [ROUNDS]   (default build/linux, 4 and 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
count=${2:-4}
rounds=${3:-2}
tasks=200
prefix="srun -n1 -c1 --quiet /bin/true"

source "$root/scripts/setup.sh"
install_missing parallel:parallel
cmake --build "$build" --target corvane -j2 >/dev/null

work=$(mktemp -d /tmp/corvane-slurm-bench-XXXXXX)
trap 'bash "$root/scripts/slurm.sh" stop "$work"; rm -rf "$work"' EXIT
bash "$root/scripts/slurm.sh" start "$work"
export SLURM_CONF=$work/slurm.conf

# measure NAME COMMAND...: runs the batch (its numbers on standard input) and prints its rate.
measure() {
    local name=$1 start end
    shift
    start=$(date +%s.%N)
    seq $tasks | "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v name="$name" -v n=$tasks -v s="$start" -v e="$end" \
        'BEGIN { printf "%-28s %3d tasks in %6.2f s: %6.1f tasks/s\n", name, n, e - s, n / (e - s) }'
}

echo "$tasks tasks \"$prefix N\", $count at a time, single-node Slurm with $(nproc) processors"
for ((round = 1; round <= rounds; round++)); do
    measure "corvane --count=$count" "$build/corvane" --count="$count" --silent --stdin --pattern="$prefix {{0}}"
    measure "parallel -j$count" parallel --will-cite -j"$count" "$prefix {}"
done
