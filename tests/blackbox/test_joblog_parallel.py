"""The job log read by GNU parallel and GNU parallel's job log read by Corvane: a log written by
either tool, with a task that succeeds, one that fails and one killed by a time limit, lets the
other rerun exactly the tasks that did not succeed, with plain commands and under --shell."""
import os
import shutil
import subprocess

import pytest

from helpers import parse_joblog

# Each value is how long the task sleeps and its exit code: a success, a failure, a task killed by
# the time limit, a success. Plain digits, which GNU parallel writes into its commands unquoted.
TASKS = ["0", "3", "20000", "0"]
NOT_SUCCEEDED = ["ran2", "ran3"]


@pytest.fixture
def parallel(linux_only, tmp_path):
    program = shutil.which("parallel")
    if program is None:
        pytest.skip("GNU parallel is not installed (scripts/test.sh installs Debian's package)")
    return program


def run_corvane(corvane, tmp_path, shell, resume):
    options = ["--count=2", "--task-timeout=1000", "--joblog=jobs.tsv"]
    options += ["--shell"] if shell else []
    options += ["--resume-failed"] if resume else []
    pattern = "--pattern={} record=ran{{{{#}}}} sleep={{{{0}}}} exit={{{{0}}}}".format(corvane.probe)
    return corvane.run([*options, pattern, *" : ".join(TASKS).split(" ")], cwd=tmp_path)


def run_parallel(parallel, corvane, tmp_path, resume):
    # GNU parallel always runs its commands through a shell; its time limit is in seconds.
    command = [parallel, "--will-cite", "-j2", "--timeout", "1", "--joblog", "jobs.tsv"]
    command += ["--resume-failed"] if resume else []
    command += ["{} record=ran{{#}} sleep={{}} exit={{}}".format(corvane.probe), ":::", *TASKS]
    env = dict(os.environ, HOME=str(tmp_path))
    return subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, timeout=120)


def ran(tmp_path):
    names = sorted(p.name for p in tmp_path.glob("ran*"))
    for name in names:
        (tmp_path / name).unlink()
    return names


def comparable(rows):
    """The columns that both tools write alike, by task; the start and the run time differ."""
    return sorted((r["Seq"], r["Host"], r["Send"], r["Receive"], r["Exitval"], r["Signal"], r["Command"])
                  for r in rows)


@pytest.mark.parametrize("shell", [False, True], ids=["plain", "shell"])
def test_parallel_reruns_what_corvane_logged_as_not_succeeded(parallel, linux_only, tmp_path, shell):
    first = run_corvane(linux_only, tmp_path, shell, resume=False)
    assert first.returncode == 3, first.text
    assert ran(tmp_path) == ["ran1", "ran2", "ran3", "ran4"]
    corvane_rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())

    rerun = run_parallel(parallel, linux_only, tmp_path, resume=True)
    assert rerun.returncode != 0, rerun.stderr
    assert ran(tmp_path) == NOT_SUCCEEDED
    # GNU parallel's own lines for the tasks it ran are those Corvane wrote, apart from the times.
    parallel_rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())[len(corvane_rows):]
    assert comparable(parallel_rows) == comparable(r for r in corvane_rows if r["Seq"] in (2, 3))


@pytest.mark.parametrize("shell", [False, True], ids=["plain", "shell"])
def test_corvane_reruns_what_parallel_logged_as_not_succeeded(parallel, linux_only, tmp_path, shell):
    first = run_parallel(parallel, linux_only, tmp_path, resume=False)
    assert first.returncode != 0, first.stderr
    assert ran(tmp_path) == ["ran1", "ran2", "ran3", "ran4"]
    parallel_rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [(r["Exitval"], r["Signal"]) for r in sorted(parallel_rows, key=lambda r: r["Seq"])] == [
        (0, 0), (3, 0), (-1, 15), (0, 0)]

    rerun = run_corvane(linux_only, tmp_path, shell, resume=True)
    assert "Job log: 2 task(s) already completed, not run again.\n\n" in rerun.text
    assert ran(tmp_path) == NOT_SUCCEEDED
    corvane_rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())[len(parallel_rows):]
    assert comparable(corvane_rows) == comparable(r for r in parallel_rows if r["Seq"] in (2, 3))
    # The run time is padded alike: ten characters.
    for line in (tmp_path / "jobs.tsv").read_bytes().splitlines()[1:]:
        assert len(line.split(b"\t")[3]) == 10, line
