"""Output in the order of the queue (--keep-order), tagged lines (--tag), grouped blocks that
hold a task's command line, output and failure together, and dry runs (--dry-run)."""
import pytest

from helpers import ARGS_WARNING, after_banner, batch, install, parse_joblog

FAILED = "ERROR: The command has failed! (ExitCode: {})\n\n"


def lines(data):
    return data.replace(b"\r\n", b"\n").decode("utf-8").splitlines()


def test_keep_order_prints_blocks_in_queue_order_with_command_and_failure(corvane, tmp_path):
    slow = corvane.probe_command("sleep=1500", "out=a", "err=ea", "exit=3")
    quick = corvane.probe_command("out=b", "err=eb")
    middle = corvane.probe_command("sleep=500", "out=c")
    program = install(corvane, tmp_path, b"[Corvane]\nkeep-order=1\n")
    result = corvane.run(["--count=3", "--group", *batch(slow, quick, middle)], cwd=tmp_path, program=program)
    assert result.returncode == 3, result.text
    assert lines(result.stdout) == ["a", "b", "c"]
    text = result.text
    # Each task's block: its command line, what it wrote to standard error, its failure.
    block_a = " ".join(slow) + "\n\nea\n\n" + FAILED.format(3)
    block_b = " ".join(quick) + "\n\neb\n"
    assert block_a in text and block_b in text, text
    assert text.index(block_a) < text.index(block_b) < text.index(" ".join(middle))


def test_group_without_keep_order_still_prints_blocks_as_tasks_end(corvane, tmp_path):
    slow = corvane.probe_command("sleep=1500", "err=ea", "exit=2")
    quick = corvane.probe_command("err=eb", "exit=4")
    result = corvane.run(["--count=2", "--group", *batch(slow, quick)], cwd=tmp_path)
    text = result.text
    block_a = " ".join(slow) + "\n\nea\n\n" + FAILED.format(2)
    block_b = " ".join(quick) + "\n\neb\n\n" + FAILED.format(4)
    assert block_b in text and block_a in text, text
    assert text.index(block_b) < text.index(block_a)


def test_keep_order_without_group_is_refused(corvane, tmp_path):
    record = tmp_path / "record.txt"
    result = corvane.run(["--keep-order", *corvane.probe_command("record=" + str(record))], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    assert after_banner(result) == 'ERROR: Option "--keep-order" requires option "--group"!\n\n' + ARGS_WARNING
    assert not record.exists()


@pytest.mark.parametrize("group", [False, True], ids=["pipes", "group"])
def test_tag_puts_the_tokens_before_each_line_and_keeps_lines_whole(corvane, tmp_path, group):
    # Four tasks write long lines at once: every line must reach us whole, with its own tag.
    body = "x" * 1000
    pattern = " ".join(corvane.probe_command(*["out={{0}}" + body] * 20, "err=e{{1}}"))
    args = ["--count=4", "--tag", "--pattern=" + pattern]
    args += ["--group"] if group else []
    tokens = batch(["t1", "u1"], ["t2", "u2"], ["t3", "u3"], ["t4", "u4"])
    result = corvane.run([*args, *tokens], cwd=tmp_path)
    assert result.returncode == 0, result.text
    out = lines(result.stdout)
    assert sorted(out) == sorted("t{0} u{0}\tt{0}{1}".format(i, body) for i in range(1, 5) for _ in range(20))
    for i in range(1, 5):
        assert "t{0} u{0}\teu{0}\n".format(i) in result.text


@pytest.mark.parametrize("group", [False, True], ids=["pipes", "group"])
def test_tag_without_pattern_tags_with_the_command_and_ends_the_last_line(corvane, tmp_path, group):
    command = corvane.probe_command("out=one", "out-part=tw", "sleep=300", "out-part=o", "err-part=oops")
    tag = " ".join(command)
    args = ["--tag"] + (["--group"] if group else [])
    result = corvane.run([*args, *command], cwd=tmp_path)
    assert result.returncode == 0, result.text
    # The unfinished line waits for the rest of it and gets a line break at the end.
    assert lines(result.stdout) == [tag + "\tone", tag + "\ttwo"]
    assert result.stdout.endswith(b"\n")
    assert tag + "\toops\n" in result.text


def test_dry_run_prints_the_commands_and_runs_none(corvane, tmp_path):
    record = tmp_path / "record.txt"
    pattern = " ".join(corvane.probe_command("record=" + str(record), "out={{0}}", "out={{#}}/{{%}}"))
    result = corvane.run(["--dry-run", "--count=2", "--pattern=" + pattern, "a", ":", "b c"], cwd=tmp_path)
    assert result.returncode == 0, result.text
    # Numbered and given slots as a run would number them.
    assert lines(result.stdout) == [pattern.replace("{{0}}", "a").replace("{{#}}/{{%}}", "1/2"),
                                    pattern.replace("{{0}}", "b c").replace("{{#}}/{{%}}", "2/1")]
    assert not record.exists()
    assert "Executed" not in result.text


def test_dry_run_with_resume_failed_prints_only_what_would_run(corvane, tmp_path):
    good = corvane.probe_command("out=good")
    bad = corvane.probe_command("out=bad", "exit=1")
    first = corvane.run(["--joblog=jobs.tsv", *batch(good, bad)], cwd=tmp_path)
    assert first.returncode == 1
    log = (tmp_path / "jobs.tsv").read_bytes()
    assert len(parse_joblog(log)) == 2
    program = install(corvane, tmp_path, b"[Corvane]\ndry-run\n")
    result = corvane.run(["--joblog=jobs.tsv", "--resume-failed", *batch(good, bad)], cwd=tmp_path,
                         program=program)
    assert result.returncode == 0, result.text
    assert lines(result.stdout) == [" ".join(bad)]
    assert (tmp_path / "jobs.tsv").read_bytes() == log


def test_keep_order_after_abort_prints_what_ran_in_queue_order(corvane, tmp_path):
    # The first task is killed by --abort when the second fails; its block still comes first.
    slow = corvane.probe_command("out=a", "sleep=30000")
    failing = corvane.probe_command("sleep=300", "out=b", "exit=5")
    quick = corvane.probe_command("out=c")
    result = corvane.run(["--count=3", "--group", "--keep-order", "--abort", *batch(slow, failing, quick)],
                         cwd=tmp_path, timeout=60)
    assert result.returncode == 5, result.text
    assert lines(result.stdout) == ["a", "b", "c"]
    assert "ExitCode: 5" in result.text
