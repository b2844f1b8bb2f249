#!/usr/bin/env python3
"""Per-task overhead of Corvane against the floor (posix_spawn + waitpid, two in flight), xargs
and GNU parallel: 10,000 "/bin/true N" tasks, two at a time, median wall time of 5 runs each.
Corvane runs twice, the second time writing a job log (--joblog), whose cost per task is given
against the floor's. Then the system calls per task (strace -c) over 1,000 tasks.

Usage: bench/execution_benchmark.py [--corvane build/linux/corvane] [--tasks 10000] [--runs 5] [--no-strace]
                                   [--no-parallel]
Needs cc; GNU parallel and strace are measured when installed (Debian: parallel, strace)."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import tempfile

from overhead import interleaved_times, print_table, strace_call_counts

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def own_process_counts(command, stdin_path):
    """System calls of Corvane's own processes (on Linux the supervisor and the worker, not the
    children): strace -ff writes one file per process; a child's file holds an execve of another
    program."""
    calls = {}
    with tempfile.TemporaryDirectory() as out, open(stdin_path, "rb") as stdin:
        subprocess.run(["strace", "-ff", "-o", os.path.join(out, "trace"), *command], stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for path in pathlib.Path(out).iterdir():
            lines = path.read_text(errors="replace").splitlines()
            if any(line.startswith("execve(") and not line.startswith('execve("' + command[0]) for line in lines):
                continue
            for line in lines:
                name = line.split("(", 1)[0]
                if name and name.isidentifier():
                    calls[name] = calls.get(name, 0) + 1
    return calls


def strace_counts(command, stdin_path, follow):
    """Total system calls and the busiest ones, from strace -c."""
    if not follow:
        return own_process_counts(command, stdin_path)
    return strace_call_counts(command, stdin_path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", default=str(ROOT / "build" / "linux" / "corvane"))
    parser.add_argument("--tasks", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-strace", action="store_true")
    parser.add_argument("--no-parallel", action="store_true", help="leave GNU parallel out (it is slow)")
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-bench-"))
    floor = work / "floor"
    subprocess.run(["cc", "-O2", "-o", str(floor), str(HERE / "spawn_floor.c")], check=True)
    numbers = work / "numbers.txt"
    numbers.write_text("".join("{}\n".format(i) for i in range(1, args.tasks + 1)))
    commands = work / "commands.txt"
    commands.write_text("".join("/bin/true {}\n".format(i) for i in range(1, args.tasks + 1)))
    empty = work / "empty.txt"
    empty.write_text("")

    contenders = [
        ("floor (posix_spawn)", [str(floor), str(args.tasks)], empty),
        ("corvane", [args.corvane, "--count=2", "--silent", "--stdin"], commands),
        ("corvane --joblog", [args.corvane, "--count=2", "--silent", "--stdin", "--joblog=" + str(work / "jobs.tsv")],
         commands),
        ("xargs -P2 -n1", ["xargs", "-P2", "-n1", "/bin/true"], numbers),
    ]
    if args.no_parallel:
        pass
    elif shutil.which("parallel"):
        contenders.append(("GNU parallel -j2", ["parallel", "-j2", "/bin/true"], numbers))
    else:
        print("GNU parallel not installed: skipped")

    times = interleaved_times(contenders, args.runs)
    print_table("{} tasks of /bin/true, 2 at a time, median of {} runs".format(args.tasks, args.runs), times,
                args.tasks)

    # What the job log adds to each task, as a share of what the floor spends on one.
    floor_median = statistics.median(times["floor (posix_spawn)"])
    # Paired run by run, so that a slow phase of the machine cancels out.
    added = statistics.median(with_log - without for with_log, without in zip(times["corvane --joblog"],
                                                                                times["corvane"]))
    print("--joblog adds {:.1f} us/task, {:.1f} % of the floor's {:.1f} us/task".format(
        added / args.tasks * 1e6, added / floor_median * 100, floor_median / args.tasks * 1e6))

    if not args.no_strace and shutil.which("strace"):
        sample = 1000
        sample_commands = work / "sample.txt"
        sample_commands.write_text("".join("/bin/true {}\n".format(i) for i in range(1, sample + 1)))
        command = [args.corvane, "--count=2", "--silent", "--stdin"]
        runs = ((command, False, "Corvane's own processes"), (command, True, "with the children (-f)"),
                (command + ["--joblog=" + str(work / "sample.tsv")], False, "Corvane's own processes, --joblog"))
        for traced, follow, label in runs:
            calls = strace_counts(traced, sample_commands, follow)
            total = sum(calls.values())
            busiest = sorted(calls.items(), key=lambda item: -item[1])[:12]
            print("\nsystem calls per task, {} ({} tasks): {:.1f}".format(label, sample, total / sample))
            print("  " + ", ".join("{} {:.2f}".format(name, count / sample) for name, count in busiest))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
