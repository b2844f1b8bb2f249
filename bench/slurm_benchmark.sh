#!/usr/bin/env bash
# Slurm benchmark: 200 short tasks through srun on clusters started for the run (scripts/slurm.sh),
# through Corvane and through GNU parallel with the same srun prefix and the same count, three
# ways: on a single node, one job per task and steps inside one allocation (salloc -nCOUNT,
# srun --exclusive); on two nodes, each slurmd in a network namespace of its own, steps inside
# one allocation of both nodes (salloc -N2, half the count on each). The contenders take turns
# over ROUNDS rounds so that neither gets a cold or a warm cluster alone; prints tasks per second
# for each run. With one job per task, a job that finds the processors still held by one that is
# completing waits for Slurm's next scheduling pass, so runs of the same batch vary by a factor
# of two or more: take several rounds. Needs root for the clusters' daemons.
# Usage: bench/slurm_benchmark.sh [BUILD_DIR] [COUNT] [ROUNDS]   (default build/linux, the
# processor count, and 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
count=${2:-$(nproc)}
rounds=${3:-2}
tasks=200
prefix="srun -n1 -c1 --quiet /bin/true"
step="srun -N1 -n1 --exclusive --quiet /bin/true"
per_node=$(((count + 1) / 2))

source "$root/scripts/setup.sh"
install_missing parallel:parallel
cmake --build "$build" --target corvane -j2 >/dev/null

work=$(mktemp -d /tmp/corvane-slurm-bench-XXXXXX)
chmod 0755 "$work"
trap 'for nodes in 1 2; do bash "$root/scripts/slurm.sh" stop "$work/$nodes"; done; rm -rf "$work"' EXIT
for nodes in 1 2; do
    started=$(date +%s.%N)
    bash "$root/scripts/slurm.sh" start "$work/$nodes" $nodes
    awk -v n=$nodes -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%d-node cluster up in %.2f s\n", n, e - s }'
done
export SLURM_CONF=$work/1/slurm.conf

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

echo "$tasks tasks, $count at a time, single-node Slurm with $(nproc) processors"
echo "one job per task: \"$prefix N\""
for ((round = 1; round <= rounds; round++)); do
    measure "corvane --count=$count" "$build/corvane" --count="$count" --silent --stdin --pattern="$prefix {{0}}"
    measure "parallel -j$count" parallel --will-cite -j"$count" "$prefix {}"
done
echo "steps inside one allocation: salloc -n$count, \"$step N\""
for ((round = 1; round <= rounds; round++)); do
    measure "corvane --count=$count" salloc -n"$count" --quiet \
        "$build/corvane" --count="$count" --silent --stdin --pattern="$step {{0}}"
    measure "parallel -j$count" salloc -n"$count" --quiet parallel --will-cite -j"$count" "$step {}"
done
export SLURM_CONF=$work/2/slurm.conf
echo "two nodes, $((2 * per_node)) at a time, steps inside one allocation:" \
    "salloc -N2 --ntasks-per-node=$per_node, \"$step N\""
for ((round = 1; round <= rounds; round++)); do
    measure "corvane --count=$((2 * per_node))" salloc -N2 --ntasks-per-node=$per_node --quiet \
        "$build/corvane" --count=$((2 * per_node)) --silent --stdin --pattern="$step {{0}}"
    measure "parallel -j$((2 * per_node))" salloc -N2 --ntasks-per-node=$per_node --quiet \
        parallel --will-cite -j$((2 * per_node)) "$step {}"
done
