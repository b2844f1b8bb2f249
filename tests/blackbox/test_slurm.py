"""Batches on real Slurm clusters (Linux build only). On a single node: every task an srun job
step, exit codes and records through srun, no job or task left behind by a time-out, an abort or a
signal, and steps inside one allocation bounded by it. On two nodes, each in a network namespace of
its own: steps spread over the allocation's nodes, kills reach every node, and a node that dies
fails only its own tasks, which a rerun on the other node recovers."""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import SLURM_SCRIPT
from helpers import (eventually, most_at_once, pid_alive, popen, processes_with_marker, queued_jobs, read_records,
                     run, slurm_command)


@pytest.fixture
def cluster(corvane, request):
    """The Linux build, with the environment that points clients at the single-node cluster."""
    if corvane.name != "linux":
        pytest.skip("Slurm runs with the Linux build only")
    return request.getfixturevalue("slurm_cluster")


@pytest.fixture
def two_nodes(corvane, request):
    """The Linux build, with the environment that points clients at the two-node cluster."""
    if corvane.name != "linux":
        pytest.skip("Slurm runs with the Linux build only")
    return request.getfixturevalue("slurm_two_node_cluster")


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
    pattern = probe_pattern(corvane, "-N1 -n1 --exclusive --quiet", "record=spans", "sleep=600", "exit={{0}}")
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


# Two nodes, node1 and node2: each slurmd in a network namespace of its own, so that what a node
# runs is told apart by its namespace. Every allocation puts two tasks on each node.
TWO_BY_TWO = ["-N2", "--ntasks-per-node=2"]
# Corvane's termination sequence gives a task this long between SIGTERM and SIGKILL.
GRACE_SECONDS = 2


def node_namespaces(directory):
    """{node: the path of its network namespace}, from the list the cluster's start wrote."""
    found = {}
    for line in (directory / "network").read_text().splitlines():
        kind, name, *rest = line.split()
        if kind == "namespace":
            found[rest[0]] = pathlib.Path("/run/netns") / name
    return found


def processes_in(namespace):
    """The live processes of a network namespace: everything that runs on that node."""
    identity = os.stat(namespace)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            own = os.stat("/proc/{}/ns/net".format(entry))
        except OSError:
            continue
        if (own.st_dev, own.st_ino) == (identity.st_dev, identity.st_ino) and pid_alive(int(entry)):
            found.append(int(entry))
    return found


def slurmd_pid(directory, node):
    return int((directory / "slurmd-{}.pid".format(node)).read_text())


def node_pattern(corvane, *actions):
    """One srun step per task, the probe run through sh so that its actions may name the node the
    step runs on ($SLURMD_NODENAME)."""
    return "--pattern=srun -N1 -n1 --exclusive --quiet sh -c \"exec '{}' {}\"".format(corvane.probe, " ".join(actions))


def start_in_allocation(corvane, allocation, arguments, cwd, env):
    """salloc with the program inside it, with default signal dispositions; answers salloc's
    process."""
    return popen(["salloc", "--quiet", *allocation, str(corvane.exe), *arguments], cwd=cwd, env=corvane.env(env),
                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def program_inside(proc, corvane):
    """The process id of the program that salloc started, so that a signal reaches it alone."""
    found = []

    def started():
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/{}/stat".format(entry)) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                if parent == proc.pid and os.readlink("/proc/{}/exe".format(entry)) == str(corvane.exe.resolve()):
                    found.append(int(entry))
                    return True
            except (OSError, ValueError, IndexError):
                pass
        return False

    assert eventually(started, 30), "salloc did not start the program"
    return found[0]


def wait_for_nodes(tmp_path, proc, pattern, per_node, seconds=30):
    """Waits until `per_node` tasks have started on each of the two nodes: files named by
    `pattern` with the node put in, or records in them."""
    def count(node):
        paths = list(tmp_path.glob(pattern.format(node)))
        return sum(path.read_text().count("start ") for path in paths)

    def started():
        assert proc.poll() is None, "the batch ended first: " + proc.stderr.read().decode()
        return all(count(node) >= per_node for node in ("node1", "node2"))
    assert eventually(started, seconds), "the tasks did not start on both nodes"


def test_steps_spread_over_the_nodes_at_most_the_allocations_task_count_at_once(corvane, two_nodes, tmp_path):
    # A count above the allocation's four tasks leaves the surplus srun clients waiting.
    pattern = node_pattern(corvane, "record=spans.$SLURMD_NODENAME", "sleep=600", "exit={{0}}")
    tokens = " : ".join(["0"] * 16).split()
    proc = start_in_allocation(corvane, TWO_BY_TWO, ["--count=6", pattern, *tokens], tmp_path, two_nodes)
    _, stderr = proc.communicate(timeout=120)
    text = stderr.decode()
    assert proc.returncode == 0, text
    assert "Executed 16 task(s)" in text
    spans = {node: read_records(tmp_path / ("spans." + node)) for node in ("node1", "node2")
             if (tmp_path / ("spans." + node)).exists()}
    assert sorted(spans) == ["node1", "node2"], "every step ran on one node"
    assert sum(len(node_spans) for node_spans in spans.values()) == 16
    assert all(most_at_once(node_spans) <= 2 for node_spans in spans.values())
    assert 2 <= most_at_once(spans["node1"] + spans["node2"]) <= 4


@pytest.mark.parametrize("ending, options", [("timeout", ["--timeout=4000"]), ("abort", ["--abort"]),
                                             ("SIGINT", []), ("SIGTERM", [])])
def test_killed_steps_end_on_every_node(corvane, two_nodes, slurm_two_nodes, tmp_path, background, ending, options):
    env = {**two_nodes, background.marker[0]: background.marker[1]}
    pattern = node_pattern(corvane, "record=started.$SLURMD_NODENAME", "sleep={{0}}", "exit={{1}}")
    # Under --abort the last task fails while the others run.
    last = "4000 1" if ending == "abort" else "60000 0"
    tokens = " : ".join(["60000 0"] * 3 + [last]).split()
    proc = start_in_allocation(corvane, TWO_BY_TWO, ["--count=4", *options, pattern, *tokens], tmp_path, env)
    try:
        wait_for_nodes(tmp_path, proc, "started.{}", 2)
        if ending.startswith("SIG"):
            os.kill(program_inside(proc, corvane), getattr(signal, ending))
        _, stderr = proc.communicate(timeout=60)
        assert proc.returncode != 0, stderr.decode()
        assert_nothing_left(two_nodes, background)
        for node, namespace in node_namespaces(slurm_two_nodes).items():
            left = []

            def only_slurmd():
                left[:] = processes_in(namespace)
                return left == [slurmd_pid(slurm_two_nodes, node)]
            assert eventually(only_slurmd, 5), "{} runs more than its slurmd: {}".format(node, left)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def kill_node(directory, node):
    """The node dies: its slurmd, the steps' slurmstepd and their tasks, everything in its
    namespace, end at once with SIGKILL."""
    namespace = node_namespaces(directory)[node]
    daemon = slurmd_pid(directory, node)
    assert daemon in processes_in(namespace)
    for _ in range(10):
        left = processes_in(namespace)
        if not left:
            return
        # slurmd first, so that it starts nothing more.
        for pid in sorted(left, key=lambda pid: pid != daemon):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    assert not processes_in(namespace), "the node did not die"


def node_states(env):
    """{node: its state as sinfo abbreviates it ("idle", "comp", "down*", ...)}."""
    listing = slurm_command(env, "sinfo", "--noheader", "--Node", "--format=%N %t")
    return dict(line.split() for line in listing.splitlines())


def revive_node(directory, env, node):
    """What an administrator does for a node that died: marks it down, which ends its part of the
    jobs it held, and starts its slurmd again; the node comes back idle."""
    slurm_command(env, "scontrol", "update", "NodeName=" + node, "State=DOWN", "Reason=revived by the tests")
    # The killed slurmstepds' sockets would make the cluster's stop wait for steps that are gone.
    for socket in (directory / "spool" / node).glob(node + "_*"):
        socket.unlink()
    run(["nsenter", "--net={}".format(node_namespaces(directory)[node]), "/usr/sbin/slurmd", "-N", node],
                   env={**os.environ, **env}, check=True, timeout=30)

    def every_node_idle():
        return set(node_states(env).values()) == {"idle"} and not queued_jobs(env)
    assert eventually(every_node_idle, 30), "the node did not come back"


def job_log(path):
    """(token, run time, exit code, signal) of each line of the job log, in order."""
    found = []
    for line in path.read_text().splitlines()[1:]:
        fields = line.split("\t")
        token = re.search(r"\.(\d+) ", fields[8]).group(1)
        found.append((token, float(fields[3]), int(fields[6]), int(fields[7])))
    return found


def test_a_node_that_dies_fails_its_tasks_and_a_rerun_on_the_other_node_runs_exactly_those(
        corvane, two_nodes, slurm_two_nodes, tmp_path):
    limit_seconds = 5
    # Each task leaves a file named after its node and its number; the node's tasks outlive its
    # death, the others end well within the limit.
    pattern = node_pattern(corvane, "record=started.$SLURMD_NODENAME.{{0}}", "sleep=2000")
    numbers = [str(number) for number in range(1, 9)]
    arguments = ["--task-timeout={}".format(limit_seconds * 1000), "--joblog=run.tsv", pattern,
                 *" : ".join(numbers).split()]
    proc = start_in_allocation(corvane, TWO_BY_TWO, ["--count=4", *arguments], tmp_path, two_nodes)
    try:
        try:
            wait_for_nodes(tmp_path, proc, "started.{}.*", 2)
            kill_node(slurm_two_nodes, "node2")
            _, stderr = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        text = stderr.decode()
        assert proc.returncode != 0, text

        ran_on = {path.name.split(".")[2]: path.name.split(".")[1] for path in tmp_path.glob("started.*.*")}
        lines = job_log(tmp_path / "run.tsv")
        assert sorted(token for token, *_ in lines) == numbers
        failed = {token for token, _, code, signal_number in lines if code or signal_number}
        assert failed == {token for token in numbers if ran_on.get(token) != "node1"}, lines
        assert {token for token, node in ran_on.items() if node == "node2"} <= failed
        # Every task on the dead node ends by its limit: SIGTERM to its srun client, SIGKILL after
        # the grace period.
        for token, seconds, _, signal_number in lines:
            if token in failed:
                assert signal_number in (signal.SIGTERM, signal.SIGKILL), lines
                assert limit_seconds <= seconds <= limit_seconds + GRACE_SECONDS + 1, lines
        assert "{} task(s) failed".format(len(failed)) in text

        # The same batch again, inside an allocation without the dead node: only the failed tasks run.
        # Slurm holds the ended job's processors on node1 until it gives up reaching node2 (its
        # MessageTimeout, 10 s); an allocation asked for before then waits for a later scheduling
        # pass, some more seconds.
        assert eventually(lambda: node_states(two_nodes)["node1"] == "idle", 30)
        rerun = run(["salloc", "--quiet", "-N1", "-n2", "--exclude=node2", str(corvane.exe), "--count=2",
                                "--resume-failed", *arguments], cwd=tmp_path, env=corvane.env(two_nodes),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        text = rerun.stderr.decode()
        assert rerun.returncode == 0, text
        assert "Job log: {} task(s) already completed, not run again.".format(8 - len(failed)) in text
        again = job_log(tmp_path / "run.tsv")[len(lines):]
        assert sorted(token for token, *_ in again) == sorted(failed)
        assert all(code == 0 and signal_number == 0 for _, _, code, signal_number in again), again
        assert all((tmp_path / "started.node1.{}".format(token)).exists() for token in failed)
    finally:
        revive_node(slurm_two_nodes, two_nodes, "node2")


def cluster_network_names():
    """The names of the network namespaces and links that cluster starts make."""
    namespaces = os.listdir("/run/netns") if os.path.isdir("/run/netns") else []
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True, check=True).stdout
    return ({name for name in namespaces if name.startswith("corvane-")}
            | {match for match in re.findall(r"^\d+: ([^:@]+)", links, re.MULTILINE) if match.startswith("cv")})


def test_a_cluster_start_that_fails_half_way_leaves_nothing_behind():
    if os.geteuid() != 0:
        pytest.skip("the test cluster runs its daemons as root")
    directory = pathlib.Path(tempfile.mkdtemp(prefix="corvane-slurm-", dir="/tmp"))
    try:
        # node2's spool directory cannot be made: the start fails with the network, munged,
        # slurmctld and node1's slurmd up.
        (directory / "spool").mkdir()
        (directory / "spool" / "node2").touch()
        before = cluster_network_names()
        started = run(["bash", str(SLURM_SCRIPT), "start", str(directory), "2"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=120)
        assert started.returncode != 0 and "spool/node2" in started.stderr, started.stderr
        assert (directory / "slurmd-node1.log").exists()
        daemons = "SLURM_CONF={}".format(directory / "slurm.conf")
        assert eventually(lambda: not processes_with_marker(daemons), 5), processes_with_marker(daemons)
        assert cluster_network_names() <= before
    finally:
        subprocess.run(["bash", str(SLURM_SCRIPT), "stop", str(directory)], stdin=subprocess.DEVNULL, timeout=120)
        shutil.rmtree(directory, ignore_errors=True)
