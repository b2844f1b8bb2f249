"""Linux only: how tasks are killed (SIGTERM, a grace period, SIGKILL, for the whole tree) and
how orphans adopted by the program are reaped while the batch runs."""
import os
import signal
import time

import pytest

from helpers import batch, pid_alive, summary_line, wait_for_files


def shell_tasks(target, tmp_path, *scripts):
    """The options that run each script as a task under --shell, with PROBE standing for the
    probe program."""
    lines = [script.replace("PROBE", '"{}"'.format(target.probe)) for script in scripts]
    (tmp_path / "tasks.txt").write_text("".join(line + "\n" for line in lines))
    return ["--shell", "--input=tasks.txt"]


def orphan_script(actions):
    """A task that leaves the probe with `actions` behind as an orphan once it is ready (its
    pid in the file "orphan"), then ends."""
    return "PROBE {} pid=orphan sleep=60000 & while [ ! -e orphan ]; do sleep 0.05; done".format(actions)


def run_until_end(background, target, args, interrupt_after=None):
    """Runs the program to its end; with `interrupt_after` (a file), sends it SIGINT once the
    file exists. Answers (exit status, standard error, seconds from start to end)."""
    started = time.monotonic()
    proc = background.start(target, args)
    if interrupt_after:
        assert wait_for_files([background.directory / interrupt_after])
        proc.send_signal(signal.SIGINT)
    _, stderr = proc.communicate(timeout=120)
    return proc.returncode, stderr.decode(), time.monotonic() - started


def probe_task(target, *actions):
    return target.probe_command(*actions)


# Each way a running process is killed: the command-line tokens, the file whose existence
# means the process cleaning up is running, and the exit status that follows.
KILLS = {
    "time-out": (lambda t, _: ["--count=1", "--timeout=2000", *probe_task(t, "on-term=term", "sleep=30000")],
                 None, 1),
    "abort": (lambda t, _: ["--count=2", "--abort", *batch(probe_task(t, "on-term=term", "sleep=30000"),
                                                        probe_task(t, "sleep=2000", "exit=3"))],
              None, 3),
    "interrupt": (lambda t, _: ["--count=1", *probe_task(t, "on-term=term", "pid=ready", "sleep=30000")],
                  "ready", 1),
    "end of run": (lambda t, path: ["--count=1", *shell_tasks(t, path, orphan_script("on-term=term"))], None, 0),
}


@pytest.mark.parametrize("kill", list(KILLS))
def test_a_killed_process_gets_sigterm_and_time_to_clean_up(linux_only, tmp_path, background, kill):
    tokens, ready, status = KILLS[kill]
    returncode, stderr, _ = run_until_end(background, linux_only, tokens(linux_only, tmp_path), interrupt_after=ready)
    assert returncode == status, stderr
    # The probe takes 300 ms to clean up after SIGTERM before it writes this.
    assert (tmp_path / "term").read_text() == "term\n"


@pytest.mark.parametrize("limit", ["--timeout=5000", "--task-timeout=5000"])
def test_a_stopped_task_is_continued_to_clean_up(linux_only, tmp_path, background, limit):
    # Stopped (as by kill -STOP), the task would hold its SIGTERM until SIGKILL ends it.
    tokens = ["--count=1", limit, *probe_task(linux_only, "on-term=term", "pid=ready", "sleep=30000")]
    proc = background.start(linux_only, tokens)
    assert wait_for_files([tmp_path / "ready"])
    os.kill(int((tmp_path / "ready").read_text()), signal.SIGSTOP)
    _, stderr = proc.communicate(timeout=120)
    assert proc.returncode == 1, stderr.decode()
    assert (tmp_path / "term").read_text() == "term\n"


@pytest.mark.parametrize("who", ["task", "orphan"])
def test_what_ignores_sigterm_is_killed_after_the_grace_period(linux_only, tmp_path, background, who):
    if who == "task":
        tokens = ["--count=1", "--timeout=500", *probe_task(linux_only, "ignore-sigint", "pid=orphan", "sleep=30000")]
    else:
        tokens = ["--count=1", *shell_tasks(linux_only, tmp_path, orphan_script("ignore-sigint"))]
    returncode, stderr, seconds = run_until_end(background, linux_only, tokens)
    assert returncode == (1 if who == "task" else 0), stderr
    assert not pid_alive(int((tmp_path / "orphan").read_text()))
    # SIGTERM did not end it: only SIGKILL, after the grace period of about 2 s.
    assert seconds >= 2.0


def test_a_tree_that_ends_on_sigterm_is_not_waited_for(linux_only, tmp_path, background):
    # Each task is a shell with two probes, one of which leaves an orphan: all end on SIGTERM.
    # Five time-outs one after the other: waiting out each grace period would take over 10 s.
    tasks = 5
    script = "PROBE sleep=30000 & PROBE grandchild=orphan$$ sleep=30000"
    options = shell_tasks(linux_only, tmp_path, *[script] * tasks)
    returncode, stderr, seconds = run_until_end(background, linux_only, ["--count=1", "--timeout=300", *options])
    assert returncode == 1, stderr
    assert summary_line(stderr).endswith(", {} task(s) failed!".format(tasks))
    orphans = [int(path.read_text()) for path in tmp_path.glob("orphan*")]
    assert len(orphans) == tasks
    assert not any(pid_alive(pid) for pid in orphans)
    assert seconds < 8


def zombie_children(pid):
    """How many zombies have `pid` as their parent."""
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == pid:
            count += 1
    return count


def test_orphans_are_reaped_while_the_batch_runs(linux_only, tmp_path, background):
    # 500 short-lived orphans, then the task goes on running.
    script = ("i=0; while [ $i -lt 500 ]; do (PROBE exit=0 &); i=$((i+1)); done; "
              "PROBE pid=spawned sleep=60000")
    options = shell_tasks(linux_only, tmp_path, script)
    proc = background.start(linux_only, ["--count=1", *options])
    assert wait_for_files([tmp_path / "spawned"], seconds=60)
    deadline = time.monotonic() + 20
    while zombie_children(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert proc.poll() is None
    assert zombie_children(proc.pid) == 0
