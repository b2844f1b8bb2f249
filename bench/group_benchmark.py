#!/usr/bin/env python3
"""Grouped output (--group): 1,000 tasks that each write 1 MB to standard output, Corvane --group
against the floor (the tasks write where the floor's output goes) and GNU parallel --group, both
to /dev/null and to a file; then the per-task cost of --group
for tasks that write nothing (/bin/true), against the spawn floor and Corvane without --group,
and that of --keep-order (over --group) and of --tag (through pipes, over plain Corvane).
Each contender runs 2 at a time; median wall time of the runs, interleaved.

Usage: bench/group_benchmark.py [--corvane build/linux/corvane] [--tasks 1000] [--empty-tasks 10000] [--runs 5]
Needs cc; GNU parallel is measured when installed (Debian: parallel)."""
import argparse
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
MEGABYTE = 1024 * 1024


def wall_time(command, stdin_path, stdout_path=None):
    with open(stdin_path, "rb") as stdin, open(stdout_path or "/dev/null", "wb") as stdout:
        started = time.perf_counter()
        proc = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        sys.exit("{} failed ({}): {}".format(command[0], proc.returncode, proc.stderr.decode(errors="replace")))
    return elapsed


def measure(contenders, runs, check=None):
    times = {name: [] for name, _, _, _ in contenders}
    # Interleaved, so that a slow phase of the machine hits every contender alike.
    for _ in range(runs):
        for name, command, stdin, stdout in contenders:
            times[name].append(wall_time(command, stdin, stdout))
            if check:
                check(name, stdout)
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", default=str(ROOT / "build" / "linux" / "corvane"))
    parser.add_argument("--tasks", type=int, default=1000)
    parser.add_argument("--empty-tasks", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-group-bench-"))
    writer = work / "write_mb"
    (work / "write_mb.c").write_text(
        '#include <string.h>\n#include <unistd.h>\n'
        'int main(void) { static char b[1 << 20]; memset(b, 120, sizeof b); size_t n = 0;\n'
        '  while (n < sizeof b) { ssize_t w = write(1, b + n, sizeof b - n); if (w <= 0) return 1; n += w; }\n'
        '  return 0; }\n')
    subprocess.run(["cc", "-O2", "-o", str(writer), str(work / "write_mb.c")], check=True)
    floor = work / "floor"
    subprocess.run(["cc", "-O2", "-o", str(floor), str(HERE / "spawn_floor.c")], check=True)
    width_floor = work / "width_floor"
    subprocess.run(["cc", "-O2", "-o", str(width_floor), str(HERE / "width_floor.c")], check=True)
    numbers = work / "numbers.txt"
    numbers.write_text("".join("{}\n".format(i) for i in range(1, args.tasks + 1)))
    writes = work / "writes.txt"
    writes.write_text("".join("{} {}\n".format(writer, i) for i in range(1, args.tasks + 1)))
    empty = work / "empty.txt"
    empty.write_text("")
    out_file = work / "out.bin"

    have_parallel = shutil.which("parallel") is not None
    print("{} tasks writing 1 MB each, 2 at a time, median of {} runs".format(args.tasks, args.runs))
    print("{:<34} {:>10} {:>12} {:>9}".format("", "median s", "MB/s", "x floor"))
    for target, label in ((None, "/dev/null"), (out_file, "a file")):
        contenders = [("floor > " + label, [str(width_floor), str(args.tasks), "2", str(writer)], empty, target),
                      ("corvane --group > " + label,
                       [args.corvane, "--count=2", "--silent", "--group", "--stdin"], writes, target)]
        if have_parallel:
            contenders.append(("GNU parallel --group > " + label,
                               ["parallel", "-j2", "--group", str(writer)], numbers, target))

        def check(name, stdout):
            if stdout is not None and stdout.stat().st_size != args.tasks * MEGABYTE:
                sys.exit("{}: {} bytes of output".format(name, stdout.stat().st_size))

        medians = measure(contenders, args.runs, check)
        for name, median in medians.items():
            print("{:<34} {:>10.3f} {:>12.0f} {:>9.2f}".format(name, median, args.tasks / median,
                                                               median / medians["floor > " + label]))
    if not have_parallel:
        print("GNU parallel not installed: skipped")

    commands = work / "commands.txt"
    commands.write_text("".join("/bin/true {}\n".format(i) for i in range(1, args.empty_tasks + 1)))
    contenders = [
        ("floor (posix_spawn)", [str(floor), str(args.empty_tasks)], empty, None),
        ("corvane", [args.corvane, "--count=2", "--silent", "--stdin"], commands, None),
        ("corvane --group", [args.corvane, "--count=2", "--silent", "--group", "--stdin"], commands, None),
        # Standard output to /dev/null needs no file; to a file, both streams are held.
        ("corvane --group > a file", [args.corvane, "--count=2", "--silent", "--group", "--stdin"], commands,
         out_file),
        ("corvane --keep-order", [args.corvane, "--count=2", "--silent", "--group", "--keep-order", "--stdin"],
         commands, None),
        ("corvane --tag", [args.corvane, "--count=2", "--silent", "--tag", "--stdin"], commands, None),
    ]
    medians = measure(contenders, args.runs)
    floor_median = medians["floor (posix_spawn)"]
    print("\n{} tasks of /bin/true (no output), 2 at a time, median of {} runs".format(args.empty_tasks, args.runs))
    print("{:<26} {:>10} {:>12} {:>9}".format("", "median s", "us/task", "x floor"))
    for name, median in medians.items():
        print("{:<26} {:>10.3f} {:>12.1f} {:>9.2f}".format(name, median, median / args.empty_tasks * 1e6,
                                                           median / floor_median))
    for name, base in [("corvane --group", "corvane"), ("corvane --group > a file", "corvane"),
                       ("corvane --keep-order", "corvane --group"),
                       ("corvane --tag", "corvane")]:
        added = (medians[name] - medians[base]) / args.empty_tasks * 1e6
        print("{} adds {:.1f} us per task to {}, {:.1f} % of the floor's time per task".format(
            name[len("corvane "):], added, base, 100.0 * (medians[name] - medians[base]) / floor_median))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
