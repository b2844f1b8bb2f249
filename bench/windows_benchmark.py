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

    contenders = [
        ("floor (CreateProcessW)", [WINE, str(work / "floor.exe"), "true.exe", str(args.tasks)], empty),
        ("corvane.exe", [WINE, args.corvane, "--count=2", "--silent", "--stdin"], commands),
    ]
    keeper = subprocess.Popen([WINE, str(work / "true.exe"), "hold"], stdin=subprocess.PIPE, cwd=work, env=env)
    try:
        # Once this run has ended the session is up. Otherwise the first measured run could start
        # the Wine server, which would keep that run's error pipe open and its timing waiting.
        subprocess.run([WINE, str(work / "true.exe")], cwd=work, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times = interleaved_times(contenders, args.runs, cwd=work, env=env)
    finally:
        keeper.stdin.close()
        keeper.wait(timeout=60)
    print_table("{} tasks of true.exe under Wine, 2 at a time, median of {} runs".format(args.tasks, args.runs),
                times, args.tasks)
    for path in work.iterdir():
        path.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
