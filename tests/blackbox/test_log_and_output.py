"""The log file and the children's output: records and their bytes, runs set apart, continued
UTF-16LE logs, logs that cannot be opened, redirection files with their headers, discarded
output, an output directory that vanishes mid-run, and no file of ours left open in a child."""
import os
import re
import resource
import shutil
import signal
import subprocess
import time

import pytest

from helpers import batch, run

BOM = b"\xef\xbb\xbf"
SEPARATOR = "-" * 21
STAMP = re.compile(r"\[(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)\] ")
REDIRECTION_NAME = re.compile(r"\d{8}-\d{6}-[0-9a-f]{5}\.log")
TOTAL = re.compile(r"Total execution time: \d+\.\d\d seconds \(Tasks completed/failed/skipped: (\d+/\d+/\d+)\)")
RULE = "=" * 79
CANNOT_OPEN_LOG = 'ERROR: Failed to open log file "run.log" for writing!\n\n'
NO_REDIRECTION = "Warning: Failed to open redirection file!\n\n"


def lines_of(text):
    """The lines of a log text: each ends in CR LF, and no line feed stands alone."""
    assert text.endswith("\r\n")
    assert "\n" not in text.replace("\r\n", "")
    return text.split("\r\n")[:-1]


def records(lines):
    """The texts of stamped records (every line must carry a stamp) and their stamps."""
    texts, stamps = [], []
    for line in lines:
        match = STAMP.match(line)
        assert match, line
        stamps.append(match.group(1))
        texts.append(line[match.end():])
    return texts, stamps


def utf8_log_records(path):
    data = path.read_bytes()
    assert data.startswith(BOM)
    return records(lines_of(data[3:].decode("utf-8")))[0]


def started_commands(texts):
    return [t[len("Starting process: "):] for t in texts if t.startswith("Starting process: ")]


def local_stamp(seconds):
    return time.strftime("%Y:%m:%d %H:%M:%S", time.localtime(seconds))


def probe_tasks(corvane, *commands):
    """Command tokens that run the probe once per action list, separated by ":"."""
    return batch(*(corvane.probe_command(*actions) for actions in commands))


def wait_for(condition, proc, seconds=60):
    """Waits until `condition` holds while `proc` still runs."""
    deadline = time.time() + seconds
    while not condition():
        assert proc.poll() is None, "the program ended first"
        assert time.time() < deadline, "timed out"
        time.sleep(0.05)


def test_log_records_each_run_and_sets_runs_apart(corvane, tmp_path):
    tasks = probe_tasks(corvane, ["exit=0"], ["exit=3"])
    before = time.time()
    first = corvane.run(["--logfile=run.log", "--count=1", *tasks], cwd=tmp_path)
    after = time.time()
    assert first.returncode == corvane.exit_status(3)
    data = (tmp_path / "run.log").read_bytes()
    assert data.startswith(BOM) and data.count(BOM) == 1
    texts, stamps = records(lines_of(data[3:].decode("utf-8")))
    assert texts[0] == "Enqueued tasks: 2 (Parallel instances: 1)"
    assert TOTAL.fullmatch(texts[-1]).group(1) == "1/1/0"
    assert len(started_commands(texts)) == 2
    # Local wall-clock time, in the order the records were written.
    assert local_stamp(before - 1) <= stamps[0] <= stamps[-1] <= local_stamp(after + 1)

    # The second run, silent, appends after a separator and logs as much as the first.
    second = corvane.run(["--logfile=run.log", "--silent", "--count=1", *tasks], cwd=tmp_path)
    assert second.returncode == corvane.exit_status(3)
    assert second.stderr == b""
    again = (tmp_path / "run.log").read_bytes()
    assert again.startswith(data)
    added = lines_of(again[len(data):].decode("utf-8"))
    assert added[0] == SEPARATOR
    second_texts, _ = records(added[1:])
    assert len(second_texts) == len(texts)
    assert second_texts[0] == texts[0] and TOTAL.fullmatch(second_texts[-1]).group(1) == "1/1/0"


def test_utf16le_log_is_continued_in_utf16le(corvane, tmp_path):
    old = b"\xff\xfe" + "old record \u00e9\r\n".encode("utf-16-le")
    (tmp_path / "run.log").write_bytes(old)
    result = corvane.run(["--logfile=run.log", "--count=1", *probe_tasks(corvane, ["exit=0"])], cwd=tmp_path)
    assert result.returncode == 0
    data = (tmp_path / "run.log").read_bytes()
    assert data.startswith(old)
    lines = lines_of(data[len(old):].decode("utf-16-le"))
    assert lines[0] == SEPARATOR
    texts, _ = records(lines[1:])
    assert texts[0] == "Enqueued tasks: 1 (Parallel instances: 1)"
    assert TOTAL.fullmatch(texts[-1]).group(1) == "1/0/0"


def test_record_cut_by_a_killed_run_is_dropped_before_the_next_run_appends(corvane, tmp_path):
    whole = BOM + b"[2026:01:01 10:00:00] Enqueued tasks: 1 (Parallel instances: 1)\r\n"
    (tmp_path / "run.log").write_bytes(whole + b"[2026:01:01 10:00:01] Starting proc")
    result = corvane.run(["--logfile=run.log", "--count=1", *probe_tasks(corvane, ["exit=0"])], cwd=tmp_path)
    assert result.returncode == 0, result.text
    data = (tmp_path / "run.log").read_bytes()
    # The separator starts a line of its own, right after the last whole record.
    kept = whole + SEPARATOR.encode() + b"\r\n"
    assert data.startswith(kept), data
    texts, _ = records(lines_of(data[len(kept):].decode("utf-8")))
    assert texts[0] == "Enqueued tasks: 1 (Parallel instances: 1)"
    assert TOTAL.fullmatch(texts[-1]).group(1) == "1/0/0"


@pytest.mark.parametrize("kind", ["directory", "utf16-big-endian"])
def test_log_that_cannot_be_opened_is_reported_and_the_run_goes_on(corvane, tmp_path, kind):
    if kind == "directory":
        (tmp_path / "run.log").mkdir()
    else:
        (tmp_path / "run.log").write_bytes(b"\xfe\xff\x00x")
    result = corvane.run(["--logfile=run.log", *probe_tasks(corvane, ["exit=0"])], cwd=tmp_path)
    assert result.returncode == 0
    # The banner comes right before the error line, and no short version line follows.
    assert RULE + " \n\n" + CANNOT_OPEN_LOG in result.text
    assert corvane.version_line not in result.text
    assert "All tasks completed successfully." in result.text
    if kind != "directory":
        assert (tmp_path / "run.log").read_bytes() == b"\xfe\xff\x00x"


def test_log_held_by_another_run_is_reported_and_left_intact(corvane, tmp_path, background):
    log = tmp_path / "run.log"
    holder = background.start(corvane, ["--logfile=run.log", "--count=1", *probe_tasks(corvane, ["sleep=4000"])])
    wait_for(lambda: log.exists() and b"Starting process" in log.read_bytes(), holder)
    second = corvane.run(["--logfile=run.log", *probe_tasks(corvane, ["exit=0"])], cwd=tmp_path)
    holder.communicate(timeout=120)
    assert second.returncode == 0
    assert CANNOT_OPEN_LOG in second.text
    # Only the first run's records: one start, its total, no separator.
    texts = utf8_log_records(log)
    assert texts[0] == "Enqueued tasks: 1 (Parallel instances: 1)"
    assert len(started_commands(texts)) == 1
    assert TOTAL.fullmatch(texts[-1]).group(1) == "1/0/0"


def test_out_path_files_carry_the_header_then_the_output(corvane, tmp_path):
    tasks = probe_tasks(corvane, ["out=hello", "err=oops"], ["out=caf\u00e9\U0001f600"], ["exit=2"])
    result = corvane.run(["--out-path=out", "--count=1", "--logfile=run.log", *tasks], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(2)
    assert result.stdout == b"" and "oops" not in result.text.splitlines()
    names = sorted(os.listdir(tmp_path / "out"))
    assert len(names) == 3 and all(REDIRECTION_NAME.fullmatch(n) for n in names), names
    # One launch after the other: within one second the counter goes on, in a new second it restarts.
    for earlier, later in zip(names, names[1:]):
        if earlier[:15] == later[:15]:
            assert int(later[16:21], 16) == int(earlier[16:21], 16) + 1
        else:
            assert later[16:21] == "00000"
    # The header names the command line exactly as it was started (and logged).
    started = started_commands(utf8_log_records(tmp_path / "run.log"))
    outputs = [b"hello\noops\n", "caf\u00e9\U0001f600\n".encode("utf-8"), b""]
    assert len(started) == 3
    for name, command, output in zip(names, started, outputs):
        header = BOM + command.encode("utf-8") + b"\r\n\r\n"
        assert (tmp_path / "out" / name).read_bytes() == header + output
    # Beyond the Basic Multilingual Plane: one 4-byte sequence in the header, not two halves.
    assert "\U0001f600".encode("utf-8") in started[1].encode("utf-8")


def test_discarded_output_goes_nowhere(corvane, tmp_path):
    tasks = probe_tasks(corvane, ["out=to-stdout", "err=to-stderr", "handles"])
    result = corvane.run(["--discard-output", *tasks], cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout == b""
    # The command line itself is shown; nothing the child wrote is.
    lines = result.text.splitlines()
    assert "to-stderr" not in lines and not any(line.startswith("stdout=") for line in lines)
    assert [n for n in os.listdir(tmp_path) if n != ".exit-code"] == []


def test_output_directory_vanishing_mid_run_falls_back_to_the_console(corvane, tmp_path, background):
    out = tmp_path / "out"
    tasks = probe_tasks(corvane, ["out=first", "sleep=3000"], ["out=second"], ["exit=0"])
    proc = background.start(corvane, ["--out-path=out", "--count=1", "--logfile=run.log", *tasks])
    wait_for(lambda: out.exists() and len(os.listdir(out)) == 1, proc)
    shutil.rmtree(out)
    stdout, stderr = proc.communicate(timeout=120)
    assert proc.returncode == 0
    text = stderr.decode("utf-8", "surrogateescape").replace("\r\n", "\n")
    # Both later launches warn, their children write to the console, and no task fails for it.
    assert text.count(NO_REDIRECTION) == 2
    assert b"second" in stdout and b"first" not in stdout
    assert TOTAL.fullmatch(utf8_log_records(tmp_path / "run.log")[-1]).group(1) == "3/0/0"
    assert not out.exists()


def test_children_hold_no_file_of_ours(linux_only, tmp_path, background):
    corvane = linux_only
    pid_file = tmp_path / "child.pid"
    tasks = probe_tasks(corvane, ["pid=" + str(pid_file), "sleep=3000"])
    proc = background.start(corvane, ["--logfile=run.log", "--out-path=out", *tasks])
    wait_for(lambda: pid_file.exists() and pid_file.read_text().strip(), proc)
    fd_dir = "/proc/{}/fd".format(pid_file.read_text().strip())
    links = {int(fd): os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)}
    proc.communicate(timeout=120)
    redirection = str(tmp_path / "out" / os.listdir(tmp_path / "out")[0])
    assert links[0] == "/dev/null"
    assert links[1] == links[2] == redirection
    # Beyond its standard descriptors the child holds nothing of the run: neither the log nor a
    # second copy of the redirection file.
    assert [fd for fd, target in links.items() if fd > 2 and target.startswith(str(tmp_path))] == []


def test_concurrent_runs_never_share_a_redirection_file(corvane, tmp_path, background):
    # Three runs fill one output directory at once, many launches in each second: every task
    # gets a file of its own, with its own header and output, whichever run took a name first.
    per_run = 60 if corvane.windows else 1000
    for letter in "ABC":
        lines = [" ".join(corvane.probe_command("out={}-{}".format(letter, i))) for i in range(per_run)]
        (tmp_path / (letter + ".txt")).write_text("\n".join(lines) + "\n", encoding="utf-8")
    (tmp_path / "out").mkdir()
    procs = [background.start(corvane, ["--count=8", "--out-path=out", "--input={}.txt".format(letter)])
             for letter in "ABC"]
    for proc in procs:
        _, errors = proc.communicate(timeout=600)
        assert proc.returncode == 0, errors.decode("utf-8", "replace")
    outputs = []
    for name in os.listdir(tmp_path / "out"):
        data = (tmp_path / "out" / name).read_bytes()
        assert data.startswith(BOM), name
        header, _, output = data[3:].partition(b"\r\n\r\n")
        assert header.endswith(b" out=" + output.rstrip(b"\n")), (name, data)
        outputs.append(output.decode())
    assert sorted(outputs) == sorted("{}-{}\n".format(letter, i) for letter in "ABC" for i in range(per_run))


def test_log_on_a_full_disk_keeps_whole_records_only(corvane, tmp_path):
    # A file size limit stands in for a full disk: a record that does not fit is left out
    # whole, never cut off in the middle of a line that the next record would continue.
    limit = 700

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    if corvane.windows:
        pytest.skip("Wine does not run under a file size limit (its server connection fails), and a "
                    "full disk would need a mount")
    tasks = probe_tasks(corvane, *[["exit=0"]] * 8)
    # With SIGXFSZ ignored, a write beyond the limit fails instead of ending the program.
    proc = run(corvane.direct_command(["--count=1", "--logfile=run.log", *tasks]), cwd=tmp_path,
               stdin=subprocess.DEVNULL, capture_output=True, env=corvane.env(), ignore=[signal.SIGXFSZ],
               prepare=limit_file_size, timeout=120)
    assert proc.returncode == 0
    data = (tmp_path / "run.log").read_bytes()
    assert data.startswith(BOM) and len(data) <= limit
    texts, _ = records(lines_of(data[3:].decode("utf-8")))
    # Some records are left out, and what is there is whole: the short ones still fit.
    assert texts[0].startswith("Enqueued tasks: 8")
    assert 2 < len(texts) < 8 * 3 + 2
    assert all(re.fullmatch(r"(Starting process: .*|Process started: 0x[0-9A-F]+|"
                            r"Process terminated: 0x[0-9A-F]+ \(Exit code: 0x0\)\.)", t) for t in texts[1:]), texts
