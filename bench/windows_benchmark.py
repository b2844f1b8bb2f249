#!/usr/bin/env python3
"""Per-task overhead of corvane.exe under Wine against the floor (CreateProcessW and
WaitForMultipleObjects, two in flight): "true.exe N" tasks, two at a time, the two contenders
interleaved, median wall time of the runs. Both are cross-built with MinGW-w64 and run in the
build's Wine prefix, with one idle process keeping the Wine session up so that no run pays for
starting it.

Usage: bench/windows_benchmark.py [--corvane build/windows/corvane.exe] [--tasks 300] [--runs 5]
Needs x86_64-w64-mingw32-gcc-posix and wine64 (scripts/test.sh installs both)."""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
WINE = "/usr/lib/wine/wine64"
CC = "x86_64-w64-mingw32-gcc-posix"


def wine_environment():
    env = dict(os.environ)
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    return env


def wall_time(command, stdin_path, cwd, env):
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        proc = subprocess.run(command, stdin=stdin, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        sys.exit("{} failed ({}): {}".format(command[1], proc.returncode, proc.stderr.decode(errors="replace")))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", default=str(ROOT / "build" / "windows" / "corvane.exe"))
    parser.add_argument("--tasks", type=int, default=300)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="corvane-winbench-"))
    for source, exe, flags in (("spawn_floor_win32.c", "floor.exe", ["-municode"]), ("true_win32.c", "true.exe", [])):
        subprocess.run([CC, "-O2", "-static", *flags, "-o", str(work / exe), str(HERE / source)], check=True)
    commands = work / "commands.txt"
    commands.write_text("".join("true.exe {}\n".format(i) for i in range(1, args.tasks + 1)))
    empty = work / "empty.txt"
    empty.write_text("")
    env = wine_environment()

    contenders = [
        ("floor (CreateProcessW)", [WINE, str(work / "floor.exe"), "true.exe", str(args.tasks)], empty),
        ("corvane.exe", [WINE, args.corvane, "--count=2", "--silent", "--stdin"], commands),
    ]
    keeper = subprocess.Popen([WINE, str(work / "true.exe"), "hold"], stdin=subprocess.PIPE, cwd=work, env=env)
    try:
        times = {name: [] for name, _, _ in contenders}
        # Interleaved, so that a slow phase of the machine hits both alike.
        for _ in range(args.runs):
            for name, command, stdin in contenders:
                times[name].append(wall_time(command, stdin, work, env))
    finally:
        keeper.stdin.close()
        keeper.wait(timeout=60)

    floor_median = statistics.median(times[contenders[0][0]])
    print("{} tasks of true.exe under Wine, 2 at a time, median of {} runs".format(args.tasks, args.runs))
    print("{:<24} {:>10} {:>12} {:>9}".format("", "median s", "us/task", "x floor"))
    for name, _, _ in contenders:
        median = statistics.median(times[name])
        print("{:<24} {:>10.3f} {:>12.1f} {:>9.2f}".format(name, median, median / args.tasks * 1e6,
                                                           median / floor_median))
    for path in work.iterdir():
        path.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
