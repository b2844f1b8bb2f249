"""Exit codes that do not depend on timing (Linux): Ctrl+C ends a run with 1 however the signals
race, an interrupt during the final clean-up still counts, and a fault signal sent to the
supervisor takes the fatal path."""
import os
import signal
import subprocess
import time

import pytest

from helpers import popen


def start_in_own_group(target, args, tmp_path, env=None):
    """The program in a process group of its own, as a shell starts a job: a signal sent to the
    group reaches the supervisor, the worker and the tasks at once."""
    return popen(target.direct_command(args), cwd=tmp_path, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=target.env(env),
                            start_new_session=True)


def wait_for(predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def end_group(proc):
    """Ends what is left of the group the test made (the program's own group)."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait(timeout=30)


def test_ctrl_c_to_the_whole_group_ends_with_1(linux_only, tmp_path):
    # The tasks die of the same SIGINT as the run; whichever end the program sees first, the run
    # ends with 1, not with the tasks' 130. Several tries, as the race is one of timing.
    for attempt in range(5):
        pids = [tmp_path / "pid{}-{}".format(attempt, i) for i in range(2)]
        tokens = []
        for path in pids:
            tokens += [":"] if tokens else []
            tokens += linux_only.probe_command("pid=" + str(path), "sleep=30000")
        proc = start_in_own_group(linux_only, ["--count=2", *tokens], tmp_path)
        try:
            assert wait_for(lambda: all(path.exists() and path.read_text() for path in pids))
            os.killpg(proc.pid, signal.SIGINT)
            stderr = proc.stderr.read().decode(errors="replace")
            proc.wait(timeout=60)
            # The run may see the tasks end before the interrupt itself: either way it ends with 1.
            assert proc.returncode == 1, stderr
        finally:
            end_group(proc)


def test_sigterm_during_the_final_clean_up_ends_with_1(linux_only, tmp_path):
    # The task leaves behind a process that ignores SIGTERM: the clean-up at exit waits out the
    # grace period for it, and SIGTERM comes meanwhile.
    orphan = " ".join(linux_only.probe_command("ignore-sigint", "pid=orphan", "sleep=30000"))
    (tmp_path / "tasks.txt").write_text(orphan + " & while [ ! -s orphan ]; do sleep 0.05; done\n")
    proc = start_in_own_group(linux_only, ["--count=1", "--shell", "--input=tasks.txt"], tmp_path,
                              env={"CORVANE_TEST_GRACE_MS": ""})
    try:
        lines = []
        for line in proc.stderr:
            lines.append(line.decode(errors="replace"))
            if "All tasks completed successfully." in line.decode(errors="replace"):
                break
        assert (tmp_path / "orphan").exists(), "".join(lines)
        time.sleep(0.3)
        proc.send_signal(signal.SIGTERM)
        proc.stderr.read()
        proc.wait(timeout=60)
        assert proc.returncode == 1, "".join(lines)
    finally:
        end_group(proc)


@pytest.mark.parametrize("fault", [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL],
                         ids=lambda s: s.name)
def test_a_fault_signal_to_the_supervisor_takes_the_fatal_path(linux_only, tmp_path, fault):
    pid = tmp_path / "pid"
    proc = start_in_own_group(linux_only, ["--count=1", *linux_only.probe_command("pid=" + str(pid), "sleep=30000")],
                              tmp_path)
    try:
        assert wait_for(lambda: pid.exists() and pid.read_text())
        os.kill(proc.pid, fault)
        stderr = proc.stderr.read().decode(errors="replace")
        proc.wait(timeout=60)
        assert proc.returncode == 154, stderr
        assert "FATAL: Unhandeled exception error!" in stderr
        # The worker, left alone, kills the task with its tree.
        task = int(pid.read_text())
        assert wait_for(lambda: not os.path.exists("/proc/{}".format(task)) or
                        open("/proc/{}/stat".format(task)).read().split(")")[-1].split()[0] == "Z", 30)
    finally:
        end_group(proc)

