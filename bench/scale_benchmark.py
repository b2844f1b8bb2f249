#!/usr/bin/env python3
"""Corvane at scale, on Linux: per-task overhead at widths 2, 63 and 256 against a floor that keeps
as many in flight (posix_spawn + epoll on pidfds), xargs -P and GNU parallel; 1,000 x "sleep 1"
at --jobs=1000 against the ideal 1 s; the time to the first task's start for a million input
lines, with --stream and without, against xargs; the wait's system calls per ended task with 4
and with 1,000 running; --out-path against a floor that makes the same files; the system calls
per task of --out-path and --group.

Usage: bench/scale_benchmark.py [--corvane build/linux/corvane] [--tasks 5000] [--runs 5] [--no-parallel]
Needs cc; GNU parallel and strace are measured when installed (Debian: parallel, strace)."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

from overhead import interleaved_times, print_table, strace_call_counts, wall_time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def time_to_first_task(command, stdin_path, marker):
    """Seconds from the start of `command` (its input a file of a million lines) until `marker`,
    which its first task creates, exists; the command is then told to end."""
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                cwd=marker.parent)
        while not marker.exists():
            if proc.poll() is not None:
                raise RuntimeError("{} ended before its first task".format(command[0]))
            time.sleep(0.0002)
        elapsed = time.perf_counter() - started
    proc.terminate()
    proc.wait()
    return elapsed


def first_task_times(corvane, work, runs):
    """Time to the first task's start for a million input lines: with --stream, without, and xargs."""
    lines = work / "million.txt"
    lines.write_text("".join("{}\n".format(i) for i in range(1, 1000001)))
    place = work / "first"
    contenders = [
        ("corvane --stream", [corvane, "--stream", "--stdin", "--jobs=2", "--silent", "--pattern=touch f{{0}}"]),
        ("corvane", [corvane, "--stdin", "--jobs=2", "--silent", "--pattern=touch f{{0}}"]),
        ("xargs -P2", ["xargs", "-P2", "-I{}", "touch", "f{}"]),
    ]
    times = {name: [] for name, _ in contenders}
    for _ in range(runs):
        for name, command in contenders:
            shutil.rmtree(place, ignore_errors=True)
            place.mkdir()
            times[name].append(time_to_first_task(command, lines, place / "f1"))
    shutil.rmtree(place, ignore_errors=True)
    print("\nTime to the first task's start, 1,000,000 input lines, median of {} runs:".format(runs))
    for name, values in times.items():
        print("  {:<20} {:8.1f} ms".format(name, 1000 * statistics.median(values)))


def worker_cpu_seconds(command, stdin_path):
    """The CPU time (user and system) of the process that runs the batch, the supervisor's
    grandchild, read from /proc until it ends."""
    with open(stdin_path, "rb") as stdin:
        proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        worker, last = None, 0.0
        tick = os.sysconf("SC_CLK_TCK")
        while proc.poll() is None:
            try:
                if worker is None:
                    guardian = open("/proc/{0}/task/{0}/children".format(proc.pid)).read().split()[0]
                    worker = open("/proc/{0}/task/{0}/children".format(guardian)).read().split()[0]
                fields = open("/proc/{}/stat".format(worker)).read().rsplit(")", 1)[1].split()
                last = (int(fields[11]) + int(fields[12])) / tick
            except (OSError, IndexError):
                pass
            time.sleep(0.005)
    return last


def wait_costs(corvane, work):
    """What an ended task costs the process that runs the batch, with 4 tasks running and with
    1,000: its system calls to wait and reap (strace -c -f) and its CPU time per task, launch
    included."""
    print("\nThe wait per ended task, 4 and 1,000 running:")
    for width, command, count in ((4, "/bin/true", 2000), (1000, "sleep 1", 2000)):
        tasks = work / "wait-tasks.txt"
        tasks.write_text((command + "\n") * count)
        run = [corvane, "--jobs={}".format(width), "--silent", "--stdin"]
        cpu = statistics.median(worker_cpu_seconds(run, tasks) for _ in range(3))
        calls = {name: n / count
                 for name, n in strace_call_counts(run, tasks, "-e", "trace=epoll_wait,epoll_pwait,waitid").items()}
        print("  {:>4} running ({} x {}): {:.0f} us of CPU per task; per ended task {}".format(
            width, count, command, cpu * 1e6 / count,
            ", ".join("{:.2f} {}".format(n, name) for name, n in sorted(calls.items()))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", default=str(ROOT / "build" / "linux" / "corvane"))
    parser.add_argument("--tasks", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-parallel", action="store_true", help="leave GNU parallel out (it is slow)")
    args = parser.parse_args()
    corvane = args.corvane

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-scale-"))
    floor = work / "floor"
    subprocess.run(["cc", "-O2", "-o", str(floor), str(HERE / "width_floor.c")], check=True)
    numbers = work / "numbers.txt"
    numbers.write_text("".join("{}\n".format(i) for i in range(1, args.tasks + 1)))
    commands = work / "commands.txt"
    commands.write_text("/bin/true\n" * args.tasks)
    empty = work / "empty.txt"
    empty.write_text("")

    for width, option in ((2, "--jobs=2"), (63, "--count=63"), (256, "--jobs=256")):
        contenders = [
            ("floor", [str(floor), str(args.tasks), str(width)], empty),
            ("corvane " + option, [corvane, option, "--silent", "--stdin"], commands),
            ("xargs -P{}".format(width), ["xargs", "-P{}".format(width), "-n1", "/bin/true"], numbers),
        ]
        if not args.no_parallel and shutil.which("parallel"):
            contenders.append(("GNU parallel -j{}".format(width), ["parallel", "-j{}".format(width), "/bin/true"],
                               numbers))
        times = interleaved_times(contenders, args.runs)
        print_table("\n{} tasks of /bin/true, {} at a time, median of {} runs".format(args.tasks, width, args.runs),
                    times, args.tasks)

    # A file per task: the floor makes the same files in the same directory, so that what the
    # file system asks for making one is counted on both sides; in the temporary directory and,
    # where there is one, in memory (/dev/shm).
    places = [work]
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        places.append(pathlib.Path(tempfile.mkdtemp(prefix="corvane-scale-", dir="/dev/shm")))
    for place in places:
        files = place / "files"
        times = {name: [] for name in ("floor", "floor, a file per task", "corvane --jobs=2 --out-path")}
        for _ in range(args.runs):
            for name in times:
                shutil.rmtree(files, ignore_errors=True)
                files.mkdir()
                command = {"floor": [str(floor), str(args.tasks), "2"],
                           "floor, a file per task": [str(floor), str(args.tasks), "2", "--files", str(files)],
                           "corvane --jobs=2 --out-path": [corvane, "--jobs=2", "--silent", "--stdin",
                                                           "--out-path=" + str(files)]}[name]
                times[name].append(wall_time(command, commands if name.startswith("corvane") else empty))
        print_table("\n{} tasks of /bin/true, 2 at a time, each with its own output file in {}, median of {} runs"
                    .format(args.tasks, place.parent, args.runs), times, args.tasks)
        medians = {name: statistics.median(values) for name, values in times.items()}
        print("corvane --out-path: {:.2f} x the floor that makes the same files".format(
            medians["corvane --jobs=2 --out-path"] / medians["floor, a file per task"]))
        shutil.rmtree(files)
        if place != work:
            shutil.rmtree(place)

    # Tasks that mostly wait: all of them in flight at once.
    sleeps = work / "sleeps.txt"
    sleeps.write_text("sleep 1\n" * 1000)
    walls = []
    for _ in range(args.runs):
        started = time.perf_counter()
        with open(sleeps, "rb") as stdin:
            subprocess.run([corvane, "--jobs=1000", "--silent", "--stdin"], stdin=stdin, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - started)
    print("\n1,000 x sleep 1 at --jobs=1000: median {:.2f} s (ideal 1 s), runs {}".format(
        statistics.median(walls), ", ".join("{:.2f}".format(w) for w in walls)))

    first_task_times(corvane, work, args.runs)

    if shutil.which("strace"):
        wait_costs(corvane, work)

    if shutil.which("strace"):
        sample = 5000
        sample_commands = work / "sample.txt"
        sample_commands.write_text("/bin/true\n" * sample)
        out = work / "out"
        out.mkdir()
        plain = strace_call_counts([corvane, "--count=2", "--silent", "--stdin"], sample_commands)
        with_out = strace_call_counts([corvane, "--count=2", "--silent", "--stdin", "--out-path=" + str(out)],
                                      sample_commands)
        # To a file: both streams are held (to /dev/null, neither needs a file).
        with open(work / "grouped.txt", "wb") as grouped_output:
            grouped = strace_call_counts([corvane, "--count=2", "--silent", "--stdin", "--group"], sample_commands,
                                         output=grouped_output)
        for label, calls in (("plain", plain), ("--out-path", with_out), ("--group > a file", grouped)):
            opens = calls.get("openat", 0) + calls.get("open", 0)
            print("{} tasks {}: {:.2f} system calls per task (with the children), {:.2f} open calls per task".format(
                sample, label, sum(calls.values()) / sample, opens / sample))
        print("--out-path adds {:.2f} open calls per task".format(
            (with_out.get("openat", 0) - plain.get("openat", 0)) / sample))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
