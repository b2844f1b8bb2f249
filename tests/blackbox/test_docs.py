"""The documentation around the Linux program: the manual page is clean roff with the sections a
manual page has, every option of the help screen is in the manual, the README and the bash
completion, and the completion answers as it should."""
import re
import shutil
import subprocess

import pytest

from helpers import README

ROOT = README.parent
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "PATTERNS", "FILES", "EXIT STATUS",
            "ENVIRONMENT", "EXAMPLES", "SEE ALSO"]


@pytest.fixture
def linux_build(corvane):
    if corvane.name != "linux":
        pytest.skip("the documentation is checked once, with the Linux build")
    return corvane


@pytest.fixture
def manual(linux_build):
    page = linux_build.build_dir / "corvane.1"
    assert page.exists(), "no manual page: the build makes it when scdoc is installed"
    return page


def help_options(corvane, tmp_path):
    result = corvane.run(["--help"], cwd=tmp_path)
    assert result.returncode == 0
    options = re.findall(r"^  (--[a-z0-9-]+)", result.text, re.MULTILINE)
    assert "--count" in options and "--help" in options
    return options


def test_manual_page_is_clean_roff(manual):
    if not shutil.which("mandoc"):
        pytest.fail("mandoc is not installed (scripts/test.sh installs it)")
    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", str(manual)], capture_output=True, text=True)
    # scdoc opens every paragraph with .PP, also right after a heading, where mandoc calls it
    # redundant; everything else it reports is a fault of the page.
    findings = [line for line in (lint.stdout + lint.stderr).splitlines()
                if "skipping paragraph macro: PP" not in line]
    assert findings == []
    groff = subprocess.run(["groff", "-ww", "-z", "-man", str(manual)], capture_output=True, text=True)
    assert groff.returncode == 0 and groff.stderr == ""


def test_manual_page_has_its_sections_in_order(manual):
    headings = re.findall(r'^\.SH "?([A-Z ]+?)"?$', manual.read_text(), re.MULTILINE)
    assert headings == SECTIONS
    assert '.TH "corvane" "1"' in manual.read_text()


def test_every_option_is_documented(linux_build, manual, tmp_path):
    options = help_options(linux_build, tmp_path)
    page = manual.read_text()
    entries = re.findall(r"^\\fB(--[a-z0-9-]+)\\fR", page.split(".SH OPTIONS")[1].split(".SH ")[0], re.MULTILINE)
    readme_rows = re.findall(r"^\| `(--[a-z0-9-]+)", README.read_text(), re.MULTILINE)
    completion = (ROOT / "dist" / "corvane.bash").read_text()
    completed = re.findall(r"^    (--[a-z0-9-]+)=?$", completion, re.MULTILINE)
    assert sorted(entries) == sorted(options)
    assert sorted(readme_rows) == sorted(options)
    assert sorted(completed) == sorted(options)


def test_bash_completion(tmp_path):
    proc = subprocess.run(["bash", str(ROOT / "tests" / "completion" / "completion_test.sh"),
                           str(ROOT / "dist" / "corvane.bash")], cwd=tmp_path, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_example_options_file_is_accepted_as_shipped_and_uncommented(linux_build, tmp_path):
    """The example is read beside the program: as shipped it changes nothing; with every option in
    it uncommented, each is accepted and applied."""
    example = (ROOT / "dist" / "corvane.ini").read_text()
    uncommented = re.sub(r"^;(?=[a-z])", "", example, flags=re.MULTILINE)
    shutil.copy2(linux_build.exe, tmp_path / "corvane")
    for text, count in [(example, "2"), (uncommented, "4")]:
        (tmp_path / "corvane.ini").write_text(text)
        args = ["--trace", "true"] if text == uncommented else ["--trace", "--count=2", "true"]
        result = linux_build.run(args, cwd=tmp_path, program=tmp_path / "corvane")
        assert result.returncode == 0, result.text
        assert "Maximum parallel instances: " + count in result.text
    assert (tmp_path / "corvane.log").exists() and (tmp_path / "corvane-output").is_dir()
