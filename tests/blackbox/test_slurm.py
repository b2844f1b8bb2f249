"""Batches on a real single-node Slurm cluster (Linux build only): every task an srun job step,
exit codes and records through srun, no job or task left behind by a time-out, an abort or a
signal, and steps inside one allocation bounded by it."""
import re
import signal
import subprocess

import pytest

from helpers import eventually, most_at_once, queued_jobs, read_records, run


@pytest.fixture
def cluster(corvane, request):
    """The Linux build, with the environment that points clients at the test cluster."""
    if corvane.name != "linux":
        pytest.skip("Slurm runs with the Linux build only")
    return request.getfixturevalue("slurm_cluster")


def assert_nothing_left(env, background):
    """No job in the queue and no task (nor srun) alive a few seconds after the program ended.
    Cancelled steps end in a fraction of a second; a job whose srun was killed outright lingers
    far longer, until Slurm notices or its task ends."""
    jobs, processes = [], []

    def no_jobs():
        jobs[:] = queued_jobs(env)
        return not jobs

    def no_processes():
        processes[:] = background.processes()
        return not processes

    assert eventually(no_jobs, 5), "jobs left: {}".format(jobs)
    assert eventually(no_processes, 5), "task processes left: {}".format(processes)


def probe_pattern(corvane, srun, *actions):
    return "--pattern=srun {} {}".format(srun, " ".join(corvane.probe_command(*actions)))


def test_every_task_is_a_job_step_and_its_exit_code_comes_back(corvane, cluster, tmp_path):
    codes = [0, 3, 0, 7, 1, 0, 0, 2, 0, 5] * 2
    tokens = " : ".join(map(str, codes)).split()
    pattern = probe_pattern(corvane, "-n1 -c1 --quiet", "env=SLURM_JOB_ID", "env=SLURM_STEP_ID", "exit={{0}}")
    result = corvane.run(["--count=4", "--out-path=out", "--logfile=run.log", pattern, *tokens], cwd=tmp_path,
                         env=cluster)
    assert result.returncode == 7, result.text
    assert "Executed 20 task(s)" in result.text

    # Each output file names its command (and so its exit code) and holds what the step saw.
    files = [path.read_bytes().decode("utf-8-sig").split("\r\n\r\n", 1) for path in (tmp_path / "out").iterdir()]
    assert len(files) == 20
    jobs = set()
    for command, output in files:
        # srun adds a line of its own about a task that failed, anywhere among the task's lines.
        lines = output.splitlines()
        assert len(lines) == (2 if command.endswith("exit=0") else 3), output
        job = [line.split("=")[1] for line in lines if line.startswith("SLURM_JOB_ID=")]
        assert job and job[0].isdigit() and "SLURM_STEP_ID=0" in lines, output
        jobs.add(job[0])
    assert len(jobs) == 20, "every task is a job of its own"
    assert sorted(int(command.rsplit("=", 1)[1]) for command, _ in files) == sorted(codes)

    log = (tmp_path / "run.log").read_bytes().decode("utf-8-sig")
    logged = [int(code, 16) for code in re.findall(r"Process terminated: 0x[0-9A-F]+ \(Exit code: 0x([0-9A-F]+)\)", log)]
    assert sorted(logged) == sorted(codes)
    assert "Tasks completed/failed/skipped: 10/10/0" in log


def wait_for_starts(path, count, proc, seconds=30):
    def started():
        assert proc.poll() is None, "the program ended first"
        return path.exists() and path.read_text().count("start ") >= count
    assert eventually(started, seconds), "the tasks did not start on the cluster"


# The time-out and the failing task leave the four srun clients 6 s to get their jobs running.
@pytest.mark.parametrize("ending, options", [("timeout", ["--timeout=6000"]), ("abort", ["--abort"]),
                                             ("SIGINT", []), ("SIGTERM", [])])
def test_killed_tasks_leave_no_job_and_no_process_behind(corvane, cluster, tmp_path, background, ending, options):
    pattern = probe_pattern(corvane, "-n1 -c1 --quiet", "record=started", "sleep={{0}}", "exit={{1}}")
    # Under --abort the last task fails while the others run.
    last = "6000 1" if ending == "abort" else "60000 0"
    tokens = " : ".join(["60000 0"] * 3 + [last]).split()
    arguments = ["--count=4", *options, pattern, *tokens]

    proc = background.start(corvane, arguments, env=cluster)
    wait_for_starts(tmp_path / "started", 4, proc)
    if ending.startswith("SIG"):
        proc.send_signal(getattr(signal, ending))
    _, stderr = proc.communicate(timeout=60)
    assert proc.returncode != 0, stderr.decode()
    assert_nothing_left(cluster, background)


@pytest.mark.parametrize("tasks_in_allocation", [4, 2])
def test_steps_inside_one_allocation_run_at_most_its_task_count(corvane, cluster, tmp_path, tasks_in_allocation):
    pattern = probe_pattern(corvane, "-n1 --exclusive --quiet", "record=spans", "sleep=600", "exit={{0}}")
    tokens = " : ".join(["0"] * 12).split()
    command = ["salloc", "--quiet", "-n{}".format(tasks_in_allocation), str(corvane.exe), "--count=4", pattern, *tokens]
    result = run(command, cwd=tmp_path, env=corvane.env(cluster), stdin=subprocess.DEVNULL, capture_output=True,
                 timeout=120)
    text = result.stderr.decode()
    assert result.returncode == 0, text
    assert "Executed 12 task(s)" in text
    spans = read_records(tmp_path / "spans")
    assert len(spans) == 12
    peak = most_at_once(spans)
    assert 2 <= peak <= tasks_in_allocation
