"""A task asked to end keeps its grace period to itself: the other tasks are reaped and launched
meanwhile, and several tasks over their limits end together (Linux, where the grace period
exists; Windows ends a task at once)."""
from helpers import parse_joblog


def ended_at(row):
    return row["Starttime"] + row["JobRuntime"]


def test_short_tasks_run_on_while_a_task_over_its_limit_has_its_grace_period(linux_only, tmp_path):
    stubborn = linux_only.probe_command("ignore-sigint", "sleep=20000")
    short = linux_only.probe_command("sleep=50")
    commands = [stubborn] + [short] * 8
    tokens = [token for command in commands for token in [":"] + command][1:]
    # The default grace period (2 s) is far longer than the short tasks together.
    env = {"CORVANE_TEST_GRACE_MS": ""}
    result = linux_only.run(["--count=2", "--task-timeout=300", "--joblog=jobs.tsv", *tokens], cwd=tmp_path,
                            env=env)
    assert result.returncode == 1, result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    stubborn_row = next(row for row in rows if row["Seq"] == 1)
    assert stubborn_row["Signal"] == 9
    shorts = [row for row in rows if row["Seq"] != 1]
    assert len(shorts) == 8 and all(row["Exitval"] == 0 for row in shorts)
    # Every short task ended before the stubborn one was gone: none waited for its SIGKILL.
    assert max(ended_at(row) for row in shorts) < ended_at(stubborn_row), rows


def test_tasks_over_their_limits_end_together_each_with_its_own_run_time(linux_only, tmp_path):
    stubborn = linux_only.probe_command("ignore-sigint", "sleep=20000")
    tokens = [token for _ in range(4) for token in [":"] + stubborn][1:]
    env = {"CORVANE_TEST_GRACE_MS": "1500"}
    result = linux_only.run(["--count=4", "--task-timeout=500", "--joblog=jobs.tsv", *tokens], cwd=tmp_path,
                            env=env)
    assert result.returncode == 1, result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert sorted(row["Seq"] for row in rows) == [1, 2, 3, 4]
    # Each ran for its limit and one grace period; one after the other they would take 2, 3.5, 5
    # and 6.5 s.
    for row in rows:
        assert row["Signal"] == 9 and 1.9 <= row["JobRuntime"] < 3.5, rows
