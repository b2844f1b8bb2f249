#!/usr/bin/env python3
"""Per-task overhead of corvane.exe under Wine against the floor (CreateProcessW, and the same
number in flight): "true.exe N" tasks two at a time (--count=2) and 128 at a time (--jobs=128),
the contenders interleaved, median wall time of the runs; then 200 tasks that sleep a second,
all at once (--jobs=200), against the ideal 1 s. Both are cross-built with MinGW-w64 and run in the
build's Wine prefix, with one idle process keeping the Wine session up so that no run pays for
starting it.

Usage: bench/windows_benchmark.py [--corvane build/windows/corvane.exe] [--tasks 300] [--runs 5]
Needs x86_64-w64-mingw32-gcc-posix and wine64 (scripts/test.sh installs both)."""
import argparse
import os
import pathlib
import statistics
import subprocess
import tempfile

from overhead import interleaved_times, print_table

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
WINE = "/usr/lib/wine/wine64"
CC = "x86_64-w64-mingw32-gcc-posix"


def wine_environment():
    env = dict(os.environ)
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    return env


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

    keeper = subprocess.Popen([WINE, str(work / "true.exe"), "hold"], stdin=subprocess.PIPE, cwd=work, env=env)
    try:
        # Once this run has ended the session is up. Otherwise the first measured run could start
        # the Wine server, which would keep that run's error pipe open and its timing waiting.
        subprocess.run([WINE, str(work / "true.exe")], cwd=work, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        for width, option in ((2, "--count=2"), (128, "--jobs=128")):
            contenders = [
                ("floor (CreateProcessW)", [WINE, str(work / "floor.exe"), "true.exe", str(args.tasks), str(width)],
                 empty),
                ("corvane.exe " + option, [WINE, args.corvane, option, "--silent", "--stdin"], commands),
            ]
            times = interleaved_times(contenders, args.runs, cwd=work, env=env)
            print_table("{} tasks of true.exe under Wine, {} at a time, median of {} runs".format(
                args.tasks, width, args.runs), times, args.tasks)
        sleeps = work / "sleeps.txt"
        sleeps.write_text("true.exe sleep 1000\n" * 200)
        walls = interleaved_times([("sleeps", [WINE, args.corvane, "--jobs=200", "--silent", "--stdin"], sleeps)],
                                  args.runs, cwd=work, env=env)["sleeps"]
        print("\n200 x true.exe sleep 1000 under Wine at --jobs=200: median {:.2f} s (ideal 1 s), runs {}".format(
            statistics.median(walls), ", ".join("{:.2f}".format(w) for w in walls)))
    finally:
        keeper.stdin.close()
        keeper.wait(timeout=60)
    for path in work.iterdir():
        path.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
