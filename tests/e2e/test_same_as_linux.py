#!/usr/bin/python3
"""The Windows build does what the Linux build does, under names no ANSI code page holds.

    /usr/bin/python3 tests/e2e/test_same_as_linux.py WINDOWS-LAUNCHER LINUX-CLI

Each program, in a folder of its own, discovers the sample reports (examples/reports/,
copied into "Rapports_été") into "Résultat/données.csv" (the folder made here) and exports them twice with
examples/mapping.csv into "Résultat/données.xlsx", so that the second export reads a master
the same program wrote. Then:
- every file has the name it was given (a program that takes its arguments in the ANSI code
  page writes "RÃ©sultat");
- the two programs printed the same lines, but for the separator of the paths they derive;
- the discovery CSV is the same text, with CR LF line ends on Windows and LF on Linux;
- the run workbook and the master are the same cell for cell (read with openpyxl).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest
from pathlib import Path

import openpyxl

SOURCE = Path(__file__).resolve().parents[2]
WINDOWS_CLI = None
LINUX_CLI = None

REPORTS = "Rapports_été"
OUT = "Résultat"
DISCOVERY = "données.csv"
RUN = "données.xlsx"
MASTER = "master_données.xlsx"
ERRORS = "données_errors.csv"
RECORD = "données_rows.csv"  # which labels share a row, for the review


def steps():
    """The three commands, as a user types them."""
    discover = ["discover", REPORTS, "--out", f"{OUT}/{DISCOVERY}"]
    export = ["export", REPORTS, "--out", f"{OUT}/{RUN}",
              "--mapping", str(SOURCE / "examples" / "mapping.csv")]
    return [discover, export, export]


def run_samples(cli, folder):
    """Runs the steps in FOLDER; returns what each printed, as text with LF line ends."""
    shutil.copytree(SOURCE / "examples" / "reports", folder / REPORTS)
    (folder / OUT).mkdir()
    printed = []
    for args in steps():
        result = subprocess.run([cli, *args], cwd=folder, capture_output=True, timeout=300)
        stdout, stderr = (stream.decode("utf-8") for stream in (result.stdout, result.stderr))
        if result.returncode != 0:
            raise AssertionError(f"{args[0]} failed ({result.returncode}): {stdout}{stderr}")
        printed.append((stdout.replace("\r\n", "\n"), stderr.replace("\r\n", "\n")))
    return printed


def cells(path):
    """Every sheet's values, row by row, in workbook order."""
    book = openpyxl.load_workbook(path, read_only=True)
    try:
        return [(sheet.title, [tuple(row) for row in sheet.iter_rows(values_only=True)])
                for sheet in book.worksheets]
    finally:
        book.close()


class SameAsLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quillmere-platforms-")
        cls.windows = Path(cls._tmp.name) / "windows"
        cls.linux = Path(cls._tmp.name) / "linux"
        cls.windows.mkdir()
        cls.linux.mkdir()
        cls.windows_printed = run_samples(WINDOWS_CLI, cls.windows)
        cls.linux_printed = run_samples(LINUX_CLI, cls.linux)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_files_have_the_names_they_were_given(self):
        expected = sorted([DISCOVERY, RECORD, RUN, MASTER, "master_données_history"])
        for folder in (self.windows, self.linux):
            with self.subTest(platform=folder.name):
                names = sorted(name for name in os.listdir(folder / OUT)
                               if not name.startswith(".") and name != ERRORS)
                self.assertEqual(names, expected)
                self.assertTrue(all(unicodedata.is_normalized("NFC", name) for name in names))

    def test_both_print_the_same_lines(self):
        for step, (windows, linux) in enumerate(zip(self.windows_printed, self.linux_printed)):
            with self.subTest(step=steps()[step][0], run=step):
                windows_stdout, windows_stderr = windows
                linux_stdout, linux_stderr = linux
                self.assertIn(f"-> {OUT}/{RUN}" if step else f"-> {OUT}/{DISCOVERY}",
                              linux_stdout)
                self.assertEqual(windows_stdout.replace("\\", "/"), linux_stdout)
                # The history copy's name holds the time of the run: compare up to it.
                self.assertEqual(windows_stderr.replace("\\", "/").split("_history/")[0],
                                 linux_stderr.split("_history/")[0])

    def test_discovery_csv_is_the_same_text_with_the_platforms_line_ends(self):
        for name, lines in ((DISCOVERY, 20), (RECORD, 3)):
            with self.subTest(file=name):
                windows = (self.windows / OUT / name).read_bytes()
                linux = (self.linux / OUT / name).read_bytes()
                self.assertNotIn(b"\r\n", linux)
                self.assertEqual(windows.count(b"\n"), windows.count(b"\r\n"),
                                 "a bare LF on Windows")
                self.assertEqual(windows.replace(b"\r\n", b"\n"), linux)
                self.assertGreater(linux.count(b"\n"), lines)

    def test_workbooks_are_the_same_cell_for_cell(self):
        for name in (RUN, MASTER):
            with self.subTest(workbook=name):
                windows = cells(self.windows / OUT / name)
                linux = cells(self.linux / OUT / name)
                self.assertEqual([title for title, _ in windows], [title for title, _ in linux])
                for (title, windows_rows), (_, linux_rows) in zip(windows, linux):
                    self.assertEqual(windows_rows, linux_rows, f"sheet {title!r}")
                self.assertGreater(sum(len(rows) for _, rows in linux), 10)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: test_same_as_linux.py WINDOWS-LAUNCHER LINUX-CLI")
    WINDOWS_CLI = os.path.abspath(sys.argv[1])
    LINUX_CLI = os.path.abspath(sys.argv[2])
    sys.dont_write_bytecode = True
    unittest.main(argv=[sys.argv[0]], verbosity=2)
