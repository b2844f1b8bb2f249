"""What the per-task overhead benchmarks share: timing one run of a contender, running the
contenders interleaved, the table of medians against the floor (the first contender), and the
system calls strace -c counts."""
import statistics
import subprocess
import sys
import tempfile
import time


def strace_call_counts(command, stdin_path, *strace_options, output=subprocess.DEVNULL):
    """{name: calls} of every process strace -f follows, from strace -c; the command's standard
    output and error go to `output`."""
    with tempfile.NamedTemporaryFile(suffix=".strace") as out, open(stdin_path, "rb") as stdin:
        subprocess.run(["strace", "-f", "-c", *strace_options, "-o", out.name, *command], stdin=stdin,
                       stdout=output, stderr=output, check=True)
        with open(out.name) as trace:
            lines = trace.read().splitlines()
    calls = {}
    for line in lines:
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
            # % time, seconds, usecs/call, calls, [errors], syscall
            calls[fields[-1]] = int(fields[3])
    return calls


def wall_time(command, stdin_path, **run_options):
    """Seconds one run of command takes with stdin_path as its standard input; a failure ends the benchmark."""
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        proc = subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **run_options)
        elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        sys.exit("{} failed ({}): {}".format(" ".join(command[:2]), proc.returncode,
                                             proc.stderr.decode(errors="replace")))
    return elapsed


def interleaved_times(contenders, runs, **run_options):
    """{name: [seconds, ...]} for (name, command, stdin_path) contenders, taken in turn so that a
    slow phase of the machine hits every contender alike."""
    times = {name: [] for name, _, _ in contenders}
    for _ in range(runs):
        for name, command, stdin in contenders:
            times[name].append(wall_time(command, stdin, **run_options))
    return times


def print_table(title, times, tasks):
    """The median of each contender, per task, and as a multiple of the first one's (the floor)."""
    names = list(times)
    floor_median = statistics.median(times[names[0]])
    print(title)
    print("{:<24} {:>10} {:>12} {:>9}".format("", "median s", "us/task", "x floor"))
    for name in names:
        median = statistics.median(times[name])
        print("{:<24} {:>10.3f} {:>12.1f} {:>9.2f}".format(name, median, median / tasks * 1e6, median / floor_median))
