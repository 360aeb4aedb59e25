#!/usr/bin/python3
"""What stands between the master and a file it must not replace, or be replaced by.

    /usr/bin/python3 tests/e2e/test_master_guards.py build/bin/quillmere-cli

`restore --master` naming a file that is no master; a workbook of the user's own kept under
the master's name, and its copy in the master's history; a save by another program while
an export runs; a report whose file name is not UTF-8 under --skip-exported and
--replace-exported; a master with a second name (a hard link). Each file is read back with openpyxl or byte for byte.
"""

import glob
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

import openpyxl

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from export_fixture import (  # noqa: E402
    MasterFolder, read_sheets, run_cli, write_copies)
from report_fixture import good_report_body, write_report  # noqa: E402
from target import WINDOWS, derived_path, posix_only  # noqa: E402

CLI = None
MAIN_BOILERS = 5  # write_main_batch
HISTORY = "master_boiler_data_history"
JOIN_SHEET = "Boilers + Executive Summary"


def write_own_workbook(path):
    """A workbook of the user's own, with numbers and a formula: no master's sheets."""
    workbook = openpyxl.Workbook()
    budget = workbook.active
    budget.title = "Budget"
    budget.append(["Item", "Cost"])
    budget.append(["Feed pump", 1250.5])
    budget.append(["Total", "=SUM(B2:B2)"])
    workbook.create_sheet("Figures")["A1"] = 42
    workbook.save(path)


class MasterGuardTest(MasterFolder, unittest.TestCase):
    def export(self, *extra, **kwargs):
        return self.export_with(CLI, *extra, **kwargs)

    def exported(self, *extra):
        result = self.export(*extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def history(self):
        folder = self.out / HISTORY
        return sorted(os.listdir(folder)) if folder.exists() else []

    def boiler_rows(self, path):
        return len(read_sheets(path)["Boilers"].rows)

    def test_restore_refuses_a_master_that_is_no_master_workbook(self):
        self.exported()
        self.exported()
        copy = str(next((self.out / HISTORY).iterdir()))
        mapping = self.tmp / "mapping.csv"
        mapping.write_text("sheet,label,canonical\nBoilers,Make,Maker\n", encoding="utf-8")
        notes = self.tmp / "notes.txt"
        notes.write_text("call the supplier\n", encoding="utf-8")
        report = self.tmp / "Ashby_Tannery.docx"
        shutil.copy(self.reports / "Ashby_Tannery.docx", report)
        cases = (  # the file --master names, what the refusal says it is
            (mapping, "a '.csv' file, not a workbook"),
            (notes, "a '.txt' file, not a workbook"),
            (report, "a '.docx' file, not a workbook"),
            (self.out / "boiler_data.xlsx", f"a workbook without the sheet \"{JOIN_SHEET}\" "
             "that every master has (its sheets: \"Boilers\"; \"Operators\"; \"Errors\")"),
        )
        for target, what in cases:
            with self.subTest(target.name):
                before = target.read_bytes()

                result = run_cli(CLI, "restore", copy, "--master", str(target), cwd=self.tmp)

                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"WorkbookWriteError: the file '{target}' is not a master "
                              f"workbook but {what}, which restore would replace with '{copy}'",
                              result.stderr)
                self.assertIn("move", result.stderr)
                self.assertEqual(target.read_bytes(), before)
        # A master, or a path where nothing is yet, is still restored into.
        elsewhere = self.tmp / "elsewhere.xlsx"
        for target in (self.master, elsewhere):
            with self.subTest(target.name):
                result = run_cli(CLI, "restore", copy, "--master", str(target), cwd=self.tmp)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(target.read_bytes(), Path(copy).read_bytes())

    def test_a_workbook_of_the_users_own_is_not_taken_over(self):
        write_own_workbook(self.master)
        before = self.master.read_bytes()

        result = self.export()

        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(
            f"WorkbookReadError: the master '{derived_path('out', self.master.name)}' is not "
            "a master workbook: it has none of the sheets \"Boilers\", \"Operators\", "
            "\"Executive Summary\" and \"Errors\" but the sheets \"Budget\"; \"Figures\"",
            result.stderr)
        self.assertIn("move it to another folder or rename it, then export again",
                      result.stderr)
        self.assertEqual(self.master.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         [".master_boiler_data.xlsx.lock", self.master.name],
                         "a workbook was written")
        workbook = openpyxl.load_workbook(self.master)
        self.assertEqual(workbook["Budget"]["B3"].value, "=SUM(B2:B2)")
        self.assertEqual(workbook["Budget"]["B2"].value, 1250.5)

    def test_restore_puts_back_any_copy_of_the_masters_own_history(self):
        # An earlier version took such a workbook over and kept it in the history, named as
        # copies were named then; the user moved the master aside and exported anew since.
        history = self.out / HISTORY
        history.mkdir()
        taken_over = history / "master_boiler_data_2026-12-18_224530.xlsx"
        write_own_workbook(taken_over)
        self.exported()

        result = run_cli(CLI, "restore", str(taken_over), cwd=self.tmp)

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.master.read_bytes(), taken_over.read_bytes())
        self.assertIn(f"now holds '{taken_over}' (not a master workbook but a workbook "
                      f"without the sheet \"{JOIN_SHEET}\" that every master has (its sheets: "
                      "\"Budget\"; \"Figures\"))", result.stderr)
        kept = sorted(p.name for p in history.iterdir())
        self.assertEqual(len(kept), 2)
        self.assertEqual(self.boiler_rows(history / kept[0]), MAIN_BOILERS,
                         "the master that restore replaced is kept")
        # Out of the history, such a workbook is no copy of a master.
        shutil.copy(taken_over, self.tmp / "budget.xlsx")
        refused = run_cli(CLI, "restore", "budget.xlsx", "--master", str(self.master),
                          cwd=self.tmp)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("is not a master workbook", refused.stderr)

    def test_a_save_by_another_program_while_an_export_runs_is_not_replaced(self):
        # A master large enough that writing it takes a while; a save lands while the new
        # master's temporary file is still being written (a small part of its final size).
        big = self.tmp / "big"
        write_copies(big, 1500)
        first = run_cli(CLI, "export", "big", "--out", "out/boiler_data.xlsx", cwd=self.tmp)
        self.assertEqual(first.returncode, 0, first.stderr)
        saved = self.tmp / "saved-by-excel.xlsx"
        shutil.copy(self.master, saved)
        workbook = openpyxl.load_workbook(saved)
        workbook.create_sheet("Notes")["A1"] = "typed while the export ran"
        workbook.save(saved)
        temporaries = [str(self.out / ".master_boiler_data.xlsx.*.tmp"),
                       str(self.out / ".quillmere-temporary" / ".master_boiler_data.xlsx.*.tmp")]

        for _ in range(5):
            history = self.history()
            size = self.master.stat().st_size
            shutil.copy(saved, self.tmp / "save.tmp")
            landed = threading.Event()
            caught = []

            def save_while_writing(process):
                while process.poll() is None:
                    for temp in (t for pattern in temporaries for t in glob.glob(pattern)):
                        try:
                            small = os.path.getsize(temp) < size // 3
                        except OSError:
                            continue
                        if small:
                            # As Excel saves: a new file renamed over the master.
                            os.replace(self.tmp / "save.tmp", self.master)
                            caught.append(os.path.exists(temp))
                            landed.set()
                            return
                    time.sleep(0.0005)

            process = subprocess.Popen(
                [CLI, "export", "big", "--out", "out/boiler_data.xlsx", "--history", "3"],
                cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            watcher = threading.Thread(target=save_while_writing, args=(process,))
            watcher.start()
            _, stderr = process.communicate(timeout=300)
            watcher.join()
            if not (landed.is_set() and caught[0]):
                continue  # the write was over before the save: try again
            self.assertEqual(process.returncode, 1, stderr)
            self.assertIn(f"WorkbookWriteError: the master "
                          f"'{derived_path('out', self.master.name)}' was changed by another "
                          "program while this export ran; nothing was replaced (the run "
                          "workbook 'out/boiler_data.xlsx' was written; the master holds what "
                          "the other program saved, without this run); export again", stderr)
            self.assertEqual(self.master.read_bytes(), saved.read_bytes())
            self.assertEqual(self.history(), history,
                             "the copy kept for this export was not taken back")
            return
        self.skipTest("no save landed while the master was being written in 5 exports")

    @unittest.skipIf(WINDOWS, "not on Windows: its file names are UTF-16, and cannot hold a "
                     "byte that is not UTF-8")
    def test_skip_and_replace_know_a_report_whose_name_is_not_utf8(self):
        shutil.rmtree(self.reports)
        self.reports.mkdir()
        write_report(self.reports / "Quarry_Lane.docx", good_report_body())
        os.rename(self.reports / "Quarry_Lane.docx",
                  os.path.join(os.fsencode(self.reports), b"caf\xe9 report.docx"))
        self.exported()
        rows = self.boiler_rows(self.master)
        self.assertIn("caf\ufffd report.docx", read_sheets(self.master)["Boilers"].rows[0])

        result = self.export("--skip-exported", errors="replace")

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1 report(s) left out of this run, as the master holds their rows "
                      "already: caf\ufffd report.docx", result.stderr)
        self.assertEqual(self.boiler_rows(self.master), rows)

        # Replacing finds its rows by that name too.
        result = self.export("--replace-exported", errors="replace")

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"Boilers: {rows} row(s) of 1 report(s) already in it replaced by this "
                      f"run's {rows}: caf\ufffd report.docx", result.stderr)
        self.assertEqual(self.boiler_rows(self.master), rows)

    @posix_only("a hard link made by this process")
    def test_a_master_with_a_second_name_is_said_to_become_two(self):
        self.exported()
        second = self.tmp / "master_on_the_share.xlsx"
        os.link(self.master, second)

        result = self.exported()

        shown = derived_path("out", self.master.name)
        self.assertIn(f"the master '{shown}' had 1 other name(s) (hard links to the same "
                      "file), which still hold the master as it was: only "
                      f"'{shown}' holds the new one", result.stderr)
        self.assertEqual(self.boiler_rows(self.master), 2 * MAIN_BOILERS)
        self.assertEqual(self.boiler_rows(second), MAIN_BOILERS)
        # Now one name again: nothing more is said.
        self.assertNotIn("other name(s)", self.exported().stderr)


def main():
    global CLI
    if len(sys.argv) != 2:
        sys.exit("usage: test_master_guards.py QUILLMERE_CLI")
    CLI = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
