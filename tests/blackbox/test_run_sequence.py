"""The run sequence as a user sees it: banner, the nothing-to-do exit, colours on a terminal."""
import fcntl
import os
import subprocess
import time

import pytest

from helpers import popen, run_on_terminal

RULE = "=" * 79
BANNER_TAIL = RULE + " \n\n"
NOTHING_TO_DO = 'Nothing to do. Run with option "--help" for guidance!\n\n'


def test_no_arguments_prints_banner_then_nothing_to_do(corvane, tmp_path):
    result = corvane.run([], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    banner_head = "\n{}\nCorvane - Parallel Batch Processor, Version {} [{}]\n".format(RULE, *corvane.version)
    assert result.text.startswith(banner_head)
    assert result.text.endswith(BANNER_TAIL + NOTHING_TO_DO)
    assert result.text.count(RULE) == 2
    assert result.stdout == b""


def test_redirected_standard_error_carries_no_escape_sequence(corvane, tmp_path):
    result = corvane.run([], cwd=tmp_path)
    assert b"\x1b" not in result.stderr


def test_line_breaks_follow_the_platform(corvane, tmp_path):
    result = corvane.run([], cwd=tmp_path)
    if corvane.windows:
        assert result.stderr.count(b"\r\n") == result.stderr.count(b"\n")
    else:
        assert b"\r" not in result.stderr


def test_colours_by_level_on_a_terminal(linux_only, tmp_path):
    output, status = run_on_terminal(linux_only, [], tmp_path)
    assert status == 154
    text = output.decode().replace("\r\n", "\n")
    # The banner in bright white, the warning in yellow, each followed by the default colour.
    assert "\x1b[97m\n" + RULE in text
    assert "\x1b[93m" + NOTHING_TO_DO + "\x1b[39m" in text
    assert text.count("\x1b[97m") == 7 and text.count("\x1b[39m") == 8


@pytest.mark.parametrize("how", ["NO_COLOR", "--no-colors"])
def test_colours_can_be_turned_off(linux_only, tmp_path, how):
    env = {"NO_COLOR": "1"} if how == "NO_COLOR" else None
    args = ["--no-colors"] if how == "--no-colors" else []
    output, _ = run_on_terminal(linux_only, args, tmp_path, env)
    assert b"\x1b[9" not in output
    assert NOTHING_TO_DO.encode() in output.replace(b"\r\n", b"\n")


def test_windows_exit_code_is_666(windows_only, tmp_path):
    result = windows_only.run([], cwd=tmp_path)
    assert result.returncode == 666


def test_non_blocking_standard_error_read_slowly_loses_nothing(linux_only, tmp_path):
    # A program that shares its terminal or pipe may have made it non-blocking: while the pipe is
    # full a write is refused, and the text must wait instead of being dropped.
    corvane = linux_only
    pad = "p" * 500
    tasks = []
    for i in range(200):
        tasks += ([":"] if tasks else []) + corvane.probe_command("exit=0", "{}-{}".format(i, pad))
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)  # full after a few messages
    os.set_blocking(write_end, False)
    proc = popen(corvane.direct_command(["--count=4", *tasks]), cwd=tmp_path, stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=write_end, env=corvane.env())
    os.close(write_end)
    chunks = []
    time.sleep(0.3)
    with os.fdopen(read_end, "rb") as pipe:
        while True:
            chunk = pipe.read1(4096)
            if not chunk:
                break
            chunks.append(chunk)
            time.sleep(0.005)
    assert proc.wait(timeout=120) == 0
    text = b"".join(chunks).decode()
    for i in range(200):
        assert text.count(" {}-{}\n".format(i, pad)) == 1, i
    assert "All tasks completed successfully." in text


@pytest.mark.parametrize("options", [[], ["--utf16"]], ids=["utf8", "utf16"])
def test_typed_text_on_a_console_keeps_its_characters(windows_only, tmp_path, options):
    # On a terminal Wine gives the program a console: typed text is read as characters, so
    # letters beyond ASCII arrive whole whatever the console code page, also with --utf16.
    # Wine's terminal console does not pass Ctrl+Z on, so the program is stopped once it has
    # queued the line.
    line = "rem caf\u00e9 \u00fc\u0411"
    expected = "Enqueue: ``{}\u00b4\u00b4".format(line).encode("utf-8")
    output, _ = run_on_terminal(windows_only, ["--trace", "--stdin", *options], tmp_path,
                                typed=(line + "\r").encode("utf-8"), until=expected)
    assert expected in output, output[-2000:]
