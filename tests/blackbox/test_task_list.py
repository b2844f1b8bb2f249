"""The task list as the program builds it: commands from the input file and standard input,
their encodings and line ends, patterns, bad input, seen through the "Enqueue" trace lines."""
import re

import pytest

ENQUEUE = re.compile(r"^Enqueue: ``(.*)\u00b4\u00b4$", re.M)
UNREADABLE = 'ERROR: Unbale to open file "{}" for reading!\n\nFailed to read commands from specified input file!\n\n'


def enqueued(result):
    return ENQUEUE.findall(result.text)


def probe(corvane):
    """The probe's path as a command line names it and as assembly writes it back (no blanks)."""
    path = str(corvane.probe)
    assert " " not in path
    return path


def utf16(text):
    return text.encode("utf-16-le")


@pytest.mark.parametrize(
    "encode, options",
    [
        pytest.param(lambda t: t.replace("\n", "\r\n").encode(), [], id="utf8-crlf"),
        pytest.param(lambda t: b"\xef\xbb\xbf" + t.encode(), ["--utf16"], id="utf8-mark-beats-option"),
        pytest.param(lambda t: b"\xff\xfe" + utf16(t.replace("\n", "\r\n")), [], id="utf16-mark"),
        pytest.param(utf16, ["--utf16"], id="utf16-option"),
    ],
)
def test_input_file_in_each_encoding(corvane, tmp_path, encode, options):
    p = probe(corvane)
    text = '{0} exit=0 a "b c" caf\u00e9\n\n \t \n  {0} exit=0 : d  \n{0} exit=0 last'.format(p)
    (tmp_path / "commands.txt").write_bytes(encode(text))
    result = corvane.run(["--trace", "--input=commands.txt", *options], cwd=tmp_path)
    assert enqueued(result) == [p + ' exit=0 a "b c" caf\u00e9', p + " exit=0 : d", p + " exit=0 last"]
    assert result.text.count("Read line: ") == 3


def test_sources_queue_in_order_command_line_file_stdin(corvane, tmp_path):
    p = probe(corvane)
    (tmp_path / "commands.txt").write_text(p + " exit=0 from-file\n")
    result = corvane.run(
        ["--trace", "--input=commands.txt", "--stdin", p, "exit=0", "one", ":", p, "exit=0", "two"],
        cwd=tmp_path,
        input=(p + " exit=0 from-stdin\n").encode(),
    )
    assert enqueued(result) == [p + s for s in (" exit=0 one", " exit=0 two", " exit=0 from-file", " exit=0 from-stdin")]


def test_pattern_fills_each_line_and_its_path_parts(corvane, tmp_path):
    p = probe(corvane)
    sep = corvane.sep
    lines = '"img one.png" x\n"sub{0}arch.tar.gz"\n'.format(sep)
    pattern = "--pattern=" + p + " exit=0 {{0}} {{0:N}}{{0:X}} {{1}}"
    result = corvane.run(["--trace", pattern, "--stdin"], cwd=tmp_path, input=lines.encode())
    assert enqueued(result) == [
        p + " exit=0 img one.png img one.png x",
        p + " exit=0 sub{0}arch.tar.gz arch.tar.gz {{{{1}}}}".format(sep),
    ]
    # With auto-wrap the value with a blank is quoted; without splitting the line is one token.
    result = corvane.run(["--trace", pattern, "--auto-wrap", "--no-split-lines", "--stdin"], cwd=tmp_path,
                         input=b"my file.txt\n")
    assert enqueued(result) == [p + ' exit=0 "my file.txt" "my file".txt {{1}}']


@pytest.mark.parametrize("name", ["missing.txt", "folder"])
def test_unreadable_input_file_ends_the_run_before_stdin(corvane, tmp_path, name):
    (tmp_path / "folder").mkdir()
    result = corvane.run(["--trace", "--input=" + name, "--stdin"], cwd=tmp_path, input=b"never read\n")
    assert result.returncode == corvane.exit_status(666)
    assert result.text.endswith(UNREADABLE.format(name))
    assert "Read line: " not in result.text


@pytest.mark.parametrize(
    "data, options, expected, nul_lines",
    [
        pytest.param(b"zzp bad\xff\xfe.png x\xc3\n", [], ["zzp bad\udcff\udcfe.png x\udcc3"], 0, id="invalid-utf8"),
        pytest.param(utf16("zzp a\nzzq") + b"z", ["--utf16"], ["zzp a", "zzq\ufffd"], 0, id="odd-utf16"),
        # A line of control characters only is blank; a NUL inside a line is reported.
        pytest.param(b"\x00\x00\n  zzp \x00 q\nzzr\n", [], ["zzr"], 1, id="nul-bytes"),
        # A line too long to run is reported instead (test_long_input_lines.py), never cut up.
        pytest.param(b"a" * 40000 + b"\nzzp\n", [], ["zzp"], 0, id="long-line"),
        pytest.param(b"", [], [], 0, id="empty"),
    ],
)
def test_bad_input_on_stdin_never_loses_a_line_unseen(corvane, tmp_path, data, options, expected, nul_lines):
    # Nothing here is run: the commands name programs that do not exist, or nothing is queued.
    result = corvane.run(["--trace", "--stdin", *options], cwd=tmp_path, input=data)
    assert enqueued(result) == expected
    assert "AddressSanitizer" not in result.text and "FATAL" not in result.text
    assert result.text.count("which holds a NUL character!") == nul_lines
    assert result.text.count("is longer than 32767 characters, not run!") == (1 if b"a" * 32768 in data else 0)
    if not expected:
        assert result.returncode == corvane.exit_status(666)


def test_file_name_bytes_reach_the_child_unchanged(linux_only, tmp_path):
    corvane = linux_only
    p = probe(corvane)
    name = b"caf\xc3\xa9 bad\xff\xfe.png"
    stem = name[: -len(b".png")]
    (tmp_path / "names.txt").write_bytes(b'"' + name + b'"\n')
    result = corvane.run(["--trace", "--auto-wrap", "--pattern=" + p + " argv {{0}} {{0:N}}", "--input=names.txt"],
                         cwd=tmp_path)
    assert p.encode() + b' argv "' + name + b'" "' + stem + b'"' in result.stderr
    assert b"argv[2]=" + name + b"\nargv[3]=" + stem + b"\n" in result.stdout


def test_values_that_hold_placeholders_nest_nine_levels_deep(corvane, tmp_path):
    # Each value holds the next placeholder four times: the command grows to 4**9 values.
    levels = ["{{{{{0}}}}}".format(i + 1) * 4 for i in range(9)]
    result = corvane.run(["--trace", "--count=1", "--pattern=true {{0}}", *levels, "x"], cwd=tmp_path)
    assert enqueued(result) == ["true " + "x" * 4 ** 9]



def test_auto_wrap_keeps_a_value_with_a_quotation_mark_whole(corvane, tmp_path):
    pattern = "--pattern={} argv {{{{0}}}} {{{{1}}}}".format(probe(corvane))
    result = corvane.run(["--count=1", "--auto-wrap", pattern, 'a"b.txt', 'x\\"y z'], cwd=tmp_path)
    assert result.returncode == 0, result.text
    assert 'argv[2]=a"b.txt\nargv[3]=x\\"y z\n' in result.stdout.decode().replace("\r\n", "\n")
