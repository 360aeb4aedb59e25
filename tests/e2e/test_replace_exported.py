#!/usr/bin/python3
"""A corrected report exported with --replace-exported takes the place of its earlier rows.

    /usr/bin/python3 tests/e2e/test_replace_exported.py build/bin/quillmere-cli

The master afterwards holds the rows of a master built from scratch by the same exports with
the old report left out (the corrected rows last; a column only the old rows had stays,
empty); `restore` puts the master of before back; LibreOffice opens the replaced master.
Read with openpyxl, which shares no code with the program.
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from export_fixture import (  # noqa: E402
    ACCUMULATED_SHEETS, JOIN_SHEET, MASTER_SHEETS, ashby_report_body, brook_report_body,
    read_sheets, run_cli)
from report_fixture import good_report_body, write_report  # noqa: E402
from target import console_text, derived_path  # noqa: E402

CLI = None
HISTORY = "master_boiler_data_history"


def without_empty_columns(tbl):
    """The sheet's rows as dicts of their filled cells: a column no row fills plays no part."""
    return [{c: v for c, v in zip(tbl.columns, row) if v not in (None, "")} for row in tbl.rows]


class ReplaceTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        # The first batch: Ashby, Quarry Lane, and Brook Mill's report as first issued, with
        # a "Burner Model" that the corrected one no longer has.
        first = self.tmp / "first"
        first.mkdir()
        write_report(first / "Ashby_Tannery.docx", ashby_report_body())
        write_report(first / "Brook_Mill.docx", brook_report_body(burner_model="BX-1"))
        write_report(first / "Quarry_Lane.docx", good_report_body())
        # The corrected report, issued again under its name.
        corrected = self.tmp / "corrected"
        corrected.mkdir()
        write_report(corrected / "Brook_Mill.docx", brook_report_body())
        # The same exports from scratch, the old report left out.
        rest = self.tmp / "rest"
        rest.mkdir()
        for name in ("Ashby_Tannery.docx", "Quarry_Lane.docx"):
            shutil.copy(first / name, rest / name)
        for out in ("out", "scratch"):
            (self.tmp / out).mkdir()

    def tearDown(self):
        self._tmp.cleanup()

    def export(self, folder, out, *extra):
        result = run_cli(CLI, "export", folder, "--out", f"{out}/boiler_data.xlsx", *extra,
                         cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_a_corrected_report_replaces_its_rows_and_restore_undoes_it(self):
        self.export("first", "out")
        master = self.tmp / "out" / "master_boiler_data.xlsx"
        before = read_sheets(master)
        before_bytes = master.read_bytes()

        replaced = self.export("corrected", "out", "--replace-exported")

        # Standard output keeps its seven lines; standard error says what was replaced.
        self.assertEqual(replaced.stdout.splitlines(), [
            "Parsing 1 file(s)...",
            "Boilers: 1 rows, 8 columns",
            "Operators: 0 rows, 0 columns",
            "Executive Summary: 2 rows, 8 columns",
            f"{JOIN_SHEET}: 1 rows, 10 columns",
            "Errors: 0 file(s) failed to parse",
            "-> out/boiler_data.xlsx",  # the run workbook as --out gave it
            "-> " + derived_path("out", "master_boiler_data.xlsx") +
            " (master file - now 5 boiler rows accumulated across all runs)"])
        head = "master '" + derived_path("out", "master_boiler_data.xlsx") + "': "
        stderr = console_text(replaced.stderr).splitlines()
        self.assertEqual([line for line in stderr if "already in it replaced" in line], [
            head + "Boilers: 1 row(s) of 1 report(s) already in it replaced by this run's 1: "
            "Brook_Mill.docx",
            head + "Executive Summary: 2 row(s) of 1 report(s) already in it replaced by this "
            "run's 2: Brook_Mill.docx"])
        self.assertNotIn("in the master already", replaced.stderr)

        self.export("rest", "scratch")
        self.export("corrected", "scratch")
        after = read_sheets(master)
        scratch = read_sheets(self.tmp / "scratch" / "master_boiler_data.xlsx")
        self.assertEqual(list(after), MASTER_SHEETS)
        for sheet in ACCUMULATED_SHEETS + [JOIN_SHEET]:
            self.assertEqual(without_empty_columns(after[sheet]),
                             without_empty_columns(scratch[sheet]), sheet)
        # The column only the old rows filled stays, empty, where it was.
        self.assertIn("Burner Model", before["Boilers"].columns)
        self.assertNotIn("Burner Model", scratch["Boilers"].columns)
        self.assertEqual(after["Boilers"].columns, before["Boilers"].columns)
        burner = after["Boilers"].columns.index("Burner Model")
        self.assertEqual({row[burner] for row in after["Boilers"].rows}, {None})
        # The corrected rows come last.
        source = after["Boilers"].columns.index("Source File")
        self.assertEqual(after["Boilers"].rows[-1][source], "Brook_Mill.docx")

        # The history keeps the master of before, and restore puts it back.
        kept = sorted((self.tmp / "out" / HISTORY).iterdir())
        self.assertEqual(kept[-1].read_bytes(), before_bytes)
        restore = run_cli(CLI, "restore", str(kept[-1]), cwd=self.tmp)
        self.assertEqual(restore.returncode, 0, restore.stderr)
        self.assertEqual(read_sheets(master), before)

    @unittest.skipUnless(shutil.which("soffice"), "LibreOffice (soffice) is not installed")
    def test_libreoffice_opens_a_replaced_master(self):
        self.export("first", "out")
        self.export("corrected", "out", "--replace-exported")
        master = self.tmp / "out" / "master_boiler_data.xlsx"
        profile = self.tmp / "libreoffice-profile"
        converted = self.tmp / "converted"
        convert = subprocess.run(
            ["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless",
             "--convert-to", "csv", "--outdir", str(converted), str(master)],
            capture_output=True, text=True, timeout=180)
        self.assertEqual(convert.returncode, 0, convert.stderr)
        with open(converted / "master_boiler_data.csv", encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        # The first sheet, Boilers, as openpyxl reads it: its header, and its five rows with
        # Brook Mill's corrected one last.
        boilers = read_sheets(master)["Boilers"]
        self.assertEqual(rows[0], list(boilers.columns))
        self.assertIn("Burner Model", rows[0])
        self.assertEqual(rows[1:], [["" if v is None else v for v in row]
                                    for row in boilers.rows])
        self.assertEqual(rows[-1][:2], ["Brook Mill", "F-0311"])

    def test_replace_and_skip_together_are_a_usage_error(self):
        result = run_cli(CLI, "export", "first", "--replace-exported", "--skip-exported",
                         cwd=self.tmp)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "Usage: quillmere-cli export [OPTIONS] input\n"
                         "quillmere-cli export: error: --skip-exported excludes "
                         "--replace-exported\n")
        self.assertEqual(result.stdout, "")
        self.assertEqual(os.listdir(self.tmp / "out"), [])
        self.assertFalse((self.tmp / "master_boiler_data.xlsx").exists())


def main():
    global CLI
    if len(sys.argv) != 2:
        sys.exit("usage: test_replace_exported.py QUILLMERE_CLI")
    CLI = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
