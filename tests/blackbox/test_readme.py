"""The README's recipes, run as a user would paste them: every fenced block marked `sh example` runs
in bash against the Linux build, in a fresh directory with the files the recipes name, and must end
with status 0; when a `text output` block follows it, its standard output must be exactly that."""
import os
import re
import shutil
import struct
import subprocess
import zlib

import pytest

from helpers import README, run
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```\s*$", re.MULTILINE | re.DOTALL)
SHELL_LANGUAGES = {"sh", "bash", "shell", "console"}


def fenced_blocks():
    """(info string, body, heading above it) for every fenced block, in order."""
    text = README.read_text(encoding="utf-8")
    blocks = []
    for match in FENCE.finditer(text):
        headings = re.findall(r"^#+ (.+)$", text[: match.start()], re.MULTILINE)
        blocks.append((match.group(1).strip(), match.group(2), headings[-1] if headings else ""))
    return blocks


def examples():
    """Each `sh example` block with the `text output` block that follows it, if any."""
    blocks = fenced_blocks()
    found = []
    for index, (info, body, heading) in enumerate(blocks):
        if info != "sh example":
            continue
        following = blocks[index + 1] if index + 1 < len(blocks) else None
        expected = following[1] if following and following[0] == "text output" else None
        name = "{}-{}".format(len(found) + 1, re.sub(r"[^a-z0-9]+", "-", heading.lower()).strip("-"))
        found.append(pytest.param(body, expected, id=name))
    return found


def write_png(path, red, green, blue, size=4):
    """A small RGB image, enough for an image converter to read."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + bytes((red, green, blue)) * size for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                     + chunk(b"IEND", b""))


def make_sandbox(root, program):
    """The directory the recipes expect: docs/, photos/ and src/, and the program on the PATH."""
    work = root / "work"
    for name, text in [("notes.txt", "first\n"), ("meeting notes.txt", "second\n"), ("todo.txt", "third\n")]:
        (work / "docs").mkdir(parents=True, exist_ok=True)
        (work / "docs" / name).write_text(text * 100)
    write_png(work / "photos" / "2024" / "beach.png", 250, 220, 120)
    write_png(work / "photos" / "2024" / "city.png", 90, 90, 90)
    write_png(work / "photos" / "summer trip" / "lake.png", 30, 80, 200)
    (work / "src").mkdir()
    (work / "src" / "main.c").write_text("int twice(int);\nint main(void) { return twice(0); }\n")
    (work / "src" / "util.c").write_text("int twice(int value) { return 2 * value; }\n")
    # A copy, not a link: the options file is looked for beside the program's real path.
    bin_dir = root / "bin"
    bin_dir.mkdir()
    shutil.copy2(program, bin_dir / "corvane")
    home = root / "home"
    home.mkdir()
    return work, bin_dir, home


def test_every_shell_block_is_run():
    """A shell block that is not an example would hold commands no test runs. The only others
    allowed call the project's own scripts, which CI runs: the set-up block at the top (which must
    stay there), and longer runs of a script such as the fuzzer's."""
    blocks = fenced_blocks()
    assert blocks and blocks[0][0] == "sh" and "scripts/test.sh" in blocks[0][1]
    unrun = []
    for info, body, _ in blocks:
        if info.split(" ")[0] not in SHELL_LANGUAGES or info == "sh example":
            continue
        for line in body.splitlines():
            command = line.split("#")[0].split()
            if command and not (command[0].startswith("scripts/") and (README.parent / command[0]).is_file()):
                unrun.append(line)
    assert unrun == []
    assert examples()


@pytest.mark.parametrize("script,expected", examples())
def test_readme_example(corvane, tmp_path, script, expected, request):
    if corvane.name != "linux":
        pytest.skip("the README's recipes run against the Linux build")
    work, bin_dir, home = make_sandbox(tmp_path, corvane.exe)
    extra = {"PATH": "{}:{}".format(bin_dir, os.environ["PATH"]), "HOME": str(home), "LC_ALL": "C.UTF-8"}
    if re.search(r"\b(srun|salloc|sbatch)\b", script):
        # The Slurm recipes run on a test cluster, as on a cluster of the reader's: those that ask
        # for several nodes (-N2, --nodes=2) on the two-node one.
        several = re.search(r"(\s-N\s*|--nodes=)([2-9]|[1-9][0-9])", script)
        extra.update(request.getfixturevalue("slurm_two_node_cluster" if several else "slurm_cluster"))
    env = corvane.env(extra)
    env.pop("CORVANE_BUILDS", None)
    # The user's options file is the one in the sandbox's home, as for a user without the variable.
    env.pop("XDG_CONFIG_HOME", None)
    # A usual umask, whatever the test's: an options file others may write is not obeyed on Linux.
    proc = run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=work, env=env, stdin=subprocess.DEVNULL,
               capture_output=True, timeout=120, prepare=lambda: os.umask(0o022))
    stderr = proc.stderr.decode("utf-8", "replace")
    assert proc.returncode == 0, stderr
    if expected is not None:
        assert proc.stdout.decode("utf-8") == expected, stderr
