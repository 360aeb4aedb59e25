#!/usr/bin/python3
"""End-to-end test of `quillmere-cli export` and the master workbook it keeps.

    /usr/bin/python3 tests/e2e/test_cli_export.py build/bin/quillmere-cli \
        build/tests/quillmere-hold-lock

Writes its reports with report_fixture (Python's own zipfile module), runs the binary on
them and reads both workbooks back with openpyxl. The first batch's sheets are written out
here by hand; later runs are checked against the documented rules (export_fixture), which
the first batch checks in turn.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

import openpyxl

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from export_fixture import (  # noqa: E402
    ACCUMULATED_SHEETS, EMPTY, JOIN_SHEET, MASTER_SHEETS, METADATA, NOT_A_PACKAGE, RUN_SHEETS,
    Table, appended, brook_report_body, column, expected_join, lock_name, master_name,
    MasterFolder, read_sheets, run_cli, summary_lines, table_from_dicts, without_join_check,
    write_copies)
from report_fixture import spreadsheet_traps_report_body, write_report  # noqa: E402
from target import derived_path  # noqa: E402

CLI = None  # the binary under test, from the command line
HOLD_LOCK = None  # quillmere-hold-lock of the same build, from the command line

# What the main batch (export_fixture.write_main_batch) gives, written out by hand.
ASHBY = ("Ashby Tannery", "F-0200", "9 Tan Yard, Ashby", "24.10, 89.90", "Ashby_Tannery.docx")
BROOK = ("Brook Mill", "F-0311", "1 Brook Row, Eldham", "25.00, 88.75", "Brook_Mill.docx")
QUARRY = ("Quarry Lane Mills", "F-0042", "3 Weir Street, Lowbridge", "23.70, 90.50",
          "Quarry_Lane.docx")

# What the join check says of the main batch, whose summary holds rows meant to match no
# boiler (and Quarry Lane's boilers, whose numbers no registration-like column holds).
MAIN_LONE_BOILERS = (
    "2 boiler(s) of this run found no row in their report's executive summary: "
    'Ashby_Tannery.docx: boiler "AB-103", no summary of that number; Quarry_Lane.docx: boiler '
    "without a registration number")
MAIN_LONE_SUMMARY = (
    '4 executive summary row(s) of this run match no boiler and are not in the sheet "Boilers '
    '+ Executive Summary": Ashby_Tannery.docx: summary "AB-150", no boiler of that number; '
    'Brook_Mill.docx: summary "AB-102", no boiler of that number; Quarry_Lane.docx: summary '
    '"QL-0007", no boiler of that file with a registration number; Quarry_Lane.docx: summary '
    '"QL-0008", no boiler of that file with a registration number')


def with_metadata(metadata, **values):
    return dict(zip(METADATA, metadata), **values)


# Columns in first-met order over the files: Ashby's, then Brook's new "Boiler No.", then
# Quarry Lane's new ones.
BOILERS = table_from_dicts(
    METADATA + ("Boiler #", "Boiler Reg. No.", "Make", "Remarks", "Boiler No.",
                "Registration No.", "Fuel Type", "Boiler Type", "Working Pressure (bar)",
                "Last Hydro Test"),
    [
        with_metadata(ASHBY, **{"Boiler #": "Boiler 1", "Boiler Reg. No.": "AB-101",
                                "Make": "Cochran", "Remarks": "Gauge replaced"}),
        with_metadata(ASHBY, **{"Boiler #": "Boiler 2", "Boiler Reg. No.": "AB-102",
                                "Make": "Thompson"}),
        with_metadata(ASHBY, **{"Boiler #": "Boiler 3", "Boiler Reg. No.": "AB-103",
                                "Make": "Babcock", "Remarks": "Idle"}),
        with_metadata(BROOK, **{"Boiler #": "Boiler 1", "Boiler No.": "AB-103",
                                "Make": "Vulcan"}),
        with_metadata(QUARRY, **{"Boiler #": "Boiler 1", "Registration No.": "QL-0007",
                                 "Make": "Brennan Thermal", "Fuel Type": "Oil",
                                 "Boiler Type": "Fire tube", "Working Pressure (bar)": "10.5",
                                 "Remarks": "Feed pump\nreplaced"}),
    ])
OPERATOR_COLUMNS = ("Number of Certified Operators", "Operator", "Certificate Number",
                    "Class / Grade")
OPERATORS = Table(METADATA + OPERATOR_COLUMNS, [
    ASHBY + ("1", "Rui Okafor", "OP-500", "Class: 1st"),
    QUARRY + ("2", "Hana Bisht", "OP-311", "2nd"),
    QUARRY + ("2", "Ivo Marsh", "OP-312", "Class: 1st"),
])
SUMMARY_COLUMNS = ("Boiler Reg. No.", "Stage 1 Date", "Stage 1 Result", "Remarks",
                   "Stage 2 Date", "Stage 2 Result")
SUMMARY = Table(METADATA + SUMMARY_COLUMNS, [
    ASHBY + ("AB-101", "2024-05-02", "Pass", "Valve reseated", None, None),
    ASHBY + ("AB-102", "2024-05-03", "Fail", None, None, None),
    ASHBY + ("AB-101", "2024-06-01", "Pass", "Retest", None, None),
    ASHBY + ("AB-150", "2024-05-04", "Pass", None, None, None),
    BROOK + ("AB-103", "2024-07-01", "Pass", None, None, None),
    BROOK + ("AB-102", "2024-07-02", "Pass", None, None, None),
    QUARRY + ("QL-0007", "2024-03-04", "Leak", None, "2024-03-20; 2024-03-28",
              "Pass; Pass after repair"),
    QUARRY + ("QL-0008", "2024-03-05", "Removed from service", None, None, None),
])
# The boilers' registration columns are "Boiler Reg. No." and "Boiler No." ("Registration
# No." has no token "boiler"). AB-101 matches two summary rows, AB-102 and Brook's AB-103 one
# each of their own file; Ashby's AB-103 and Quarry Lane's boiler (no number) none. The
# summary's "Remarks" clashes with the boilers' own.
CARRIED = ("Stage 1 Date", "Stage 1 Result", "Remarks (Executive Summary)", "Stage 2 Date",
           "Stage 2 Result")
JOIN = Table(BOILERS.columns + CARRIED, [
    BOILERS.rows[0] + ("2024-05-02", "Pass", "Valve reseated", None, None),
    BOILERS.rows[0] + ("2024-06-01", "Pass", "Retest", None, None),
    BOILERS.rows[1] + ("2024-05-03", "Fail", None, None, None),
    BOILERS.rows[2] + (None,) * 5,
    BOILERS.rows[3] + ("2024-07-01", "Pass", None, None, None),
    BOILERS.rows[4] + (None,) * 5,
])
MAIN_RUN = {"Boilers": BOILERS, "Operators": OPERATORS, "Executive Summary": SUMMARY}
MAIN_FILES = 4
MAIN_FAILED = ["broken.docx"]
MAIN_MASTER = master_name("out/boiler_data.xlsx")  # as printed

# An error cell: the failure's kind, then its description (whose wording is the reader's).
ERROR_TEXT = re.compile(r"\A[A-Za-z]+: \S.*", re.DOTALL)
LOCKED_OUT = "another export is writing the master"


def select(tbl, rows=None, drop=None):
    """`tbl` with only the rows at `rows` (all by default) and without the column `drop`."""
    keep = [i for i, name in enumerate(tbl.columns) if name != drop]
    chosen = tbl.rows if rows is None else [tbl.rows[i] for i in rows]
    return Table(tuple(tbl.columns[i] for i in keep),
                 [tuple(row[i] for i in keep) for row in chosen])


def listing(folder):
    """The names in `folder`, without the master's lock file (which may stay behind)."""
    return sorted(name for name in os.listdir(folder)
                  if not (name.startswith(".") and name.endswith(".lock")))


class ExportTest(MasterFolder, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.run_path = self.out / "boiler_data.xlsx"
        self.master_path = self.master

    def export(self, *args, cwd=None, timeout=300):
        return run_cli(CLI, "export", *args, cwd=cwd or self.tmp, timeout=timeout)

    def export_main(self, reports=None, *extra, timeout=300):
        return self.export(str(reports or self.reports), "--out", "out/boiler_data.xlsx", *extra,
                           timeout=timeout)

    def assert_ran(self, result, lines, notes=None, export_notes=()):
        """Exit status 0, exactly these lines on standard output and on standard error
        `notes`, or (None) only notes of what the mapping did and what the master holds,
        and exactly `export_notes` of those about the run's files ("export: ...")."""
        if notes is None:
            stderr = result.stderr.splitlines()
            self.assertEqual([n for n in stderr if n.startswith("export: ")], list(export_notes))
            for note in stderr:
                if not note.startswith("export: "):
                    self.assertRegex(note, r"\A(mapping|master) '", result.stderr)
        else:
            self.assertEqual(without_join_check(result.stderr), notes, "standard error")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.splitlines(), lines)

    def assert_failed(self, result, files, stderr_pattern):
        """Exit status 1, the progress line alone on standard output, one line naming the
        failure last on standard error, after no more than what the mapping did."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, f"Parsing {files} file(s)...\n")
        *notes, failure = result.stderr.splitlines()
        self.assertRegex(failure, stderr_pattern)
        for note in notes:
            self.assertRegex(note, r"\A(mapping|master) '", result.stderr)
        self.assertTrue(result.stderr.endswith("\n"), result.stderr)

    def assert_errors(self, errors, source_files):
        self.assertEqual(errors.columns, ("Source File", "Error"))
        self.assertEqual(column(errors, "Source File"), source_files)
        for source, error in errors.rows:
            self.assertRegex(error, ERROR_TEXT, source)

    def assert_master_consistent(self, master):
        """The join sheet is the join of the master's own Boilers and Executive Summary."""
        self.assertEqual(list(master), MASTER_SHEETS)
        self.assertEqual(master[JOIN_SHEET],
                         expected_join(master["Boilers"], master["Executive Summary"]))

    def first_export(self):
        result = self.export_main()
        self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
            MAIN_RUN, JOIN, len(MAIN_FAILED), "out/boiler_data.xlsx", len(BOILERS.rows)))
        return read_sheets(self.master_path)

    # -- accumulating ---------------------------------------------------------------------

    def test_first_export_writes_the_run_workbook_and_an_equal_master(self):
        # The hand-written join is what the documented rule gives.
        self.assertEqual(expected_join(BOILERS, SUMMARY), JOIN)
        cases = (  # working folder, --out arguments, the run workbook as printed
            ("out", [], "boiler_data.xlsx"),
            (".", ["--out", "out/boiler_data.xlsx"], "out/boiler_data.xlsx"),
            (".", ["--out", "./out//run.v2.xlsx"], "./out//run.v2.xlsx"),
            ("out", ["--out", "run"], "run"),
        )
        reports_before = sorted(os.listdir(self.reports))
        for cwd, out_args, out in cases:
            with self.subTest(out=out):
                shutil.rmtree(self.out)
                self.out.mkdir()
                result = self.export(str(self.reports), *out_args, cwd=self.tmp / cwd)

                self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
                    MAIN_RUN, JOIN, len(MAIN_FAILED), out, len(BOILERS.rows)))
                name = os.path.basename(out)
                self.assertEqual(listing(self.out), sorted([name, "master_" + name]),
                                 "temporary files left over, or a file missing")
                self.assertEqual(sorted(os.listdir(self.reports)), reports_before)
                run = read_sheets(self.out / name)
                self.assertEqual(list(run), RUN_SHEETS)
                self.assertEqual(run["Boilers"], BOILERS)
                self.assertEqual(run["Operators"], OPERATORS)
                self.assert_errors(run["Errors"], MAIN_FAILED)

                master = read_sheets(self.out / ("master_" + name))
                self.assertEqual(list(master), MASTER_SHEETS)
                for sheet in RUN_SHEETS:
                    self.assertEqual(master[sheet], run[sheet], sheet)
                self.assertEqual(master["Executive Summary"], SUMMARY)
                self.assertEqual(master[JOIN_SHEET], JOIN)

    def test_second_export_of_the_same_batch_doubles_every_accumulated_sheet(self):
        first = self.first_export()
        first_bytes = self.master_path.read_bytes()

        result = self.export_main()

        self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
            MAIN_RUN, JOIN, len(MAIN_FAILED), "out/boiler_data.xlsx", 2 * len(BOILERS.rows)))
        # It says that the reports are there already, and where the earlier master is kept.
        head = f"master '{MAIN_MASTER}': "
        # The join check says what the summary rows that the batch means to match nothing
        # leave out, and that the join sheet repeats the boilers of the reports exported twice.
        self.assertRegex(result.stderr, "\\A" + re.escape(
            head + "3 of this run's 4 report(s) are in the master already, and their rows will "
            "be there twice: Ashby_Tannery.docx; Brook_Mill.docx; Quarry_Lane.docx "
            "(--skip-exported leaves them out of the run, --replace-exported replaces their "
            "rows)\n" + head + MAIN_LONE_BOILERS + "\n" + head + MAIN_LONE_SUMMARY + "\n" + head +
            'the sheet "Boilers + Executive Summary" holds 20 rows for 10 boiler rows, as 2 '
            "report(s) are in the master more than once and each of their boilers is joined with "
            "every copy of its summary row: Ashby_Tannery.docx; Brook_Mill.docx; exporting them "
            "again with --replace-exported removes the repeats\n" + head + "the earlier master is "
            "kept as '" + derived_path("out", "master_boiler_data_history", "master_boiler_data_")) +
            r"\d{4}_\d{4}-\d\d-\d\d_\d{6}\.xlsx" + re.escape("' (quillmere-cli restore puts it back)\n")
            + "\\Z")
        kept = list((self.out / "master_boiler_data_history").iterdir())
        self.assertEqual([p.read_bytes() for p in kept], [first_bytes])
        run = read_sheets(self.run_path)
        self.assertEqual(run["Boilers"], BOILERS)
        self.assertEqual(run["Operators"], OPERATORS)
        self.assert_errors(run["Errors"], MAIN_FAILED)
        master = read_sheets(self.master_path)
        for sheet in ACCUMULATED_SHEETS:
            self.assertEqual(master[sheet], appended(first[sheet], first[sheet]), sheet)
            self.assertEqual(master[sheet].rows, first[sheet].rows * 2, sheet)
        self.assert_master_consistent(master)
        # Each copy of a boiler meets each copy of its summary rows: a boiler with one match
        # stands four times, AB-101 (two matches) eight times, a boiler without one twice.
        joined = master[JOIN_SHEET]
        keys = list(zip(column(joined, "Source File"), column(joined, "Boiler #")))
        self.assertEqual({key: keys.count(key) for key in keys}, {
            ("Ashby_Tannery.docx", "Boiler 1"): 8, ("Ashby_Tannery.docx", "Boiler 2"): 4,
            ("Ashby_Tannery.docx", "Boiler 3"): 2, ("Brook_Mill.docx", "Boiler 1"): 4,
            ("Quarry_Lane.docx", "Boiler 1"): 2})
        self.assertEqual(listing(self.out), ["boiler_data.xlsx", "master_boiler_data.xlsx",
                                             "master_boiler_data_history"])

    def test_new_columns_go_right_and_missing_ones_stay_empty(self):
        first_batch = self.tmp / "first"
        first_batch.mkdir()
        for name in ("Ashby_Tannery.docx", "Quarry_Lane.docx"):
            shutil.copy(self.reports / name, first_batch / name)
        second_batch = self.tmp / "second"
        second_batch.mkdir()
        write_report(second_batch / "Brook_Mill.docx", brook_report_body(burner_model="BX-4"))
        # Without Brook Mill's report: no "Boiler No." column, and no Brook rows.
        first_run = {"Boilers": select(BOILERS, [0, 1, 2, 4], drop="Boiler No."),
                     "Operators": OPERATORS,
                     "Executive Summary": select(SUMMARY, [0, 1, 2, 3, 6, 7])}
        first_join = select(JOIN, [0, 1, 2, 3, 5], drop="Boiler No.")
        self.assertEqual(expected_join(first_run["Boilers"], first_run["Executive Summary"]),
                         first_join)
        self.assert_ran(self.export_main(first_batch), ["Parsing 2 file(s)..."] + summary_lines(
            first_run, first_join, 0, "out/boiler_data.xlsx", 4))
        before = read_sheets(self.master_path)
        self.assertEqual(before["Boilers"], first_run["Boilers"])
        self.assertEqual(before["Executive Summary"], first_run["Executive Summary"])

        result = self.export_main(second_batch)

        # Brook Mill's run, by hand: no operators, its summary's columns all known already.
        brook_boilers = Table(METADATA + ("Boiler #", "Boiler No.", "Make", "Burner Model"),
                              [BROOK + ("Boiler 1", "AB-103", "Vulcan", "BX-4")])
        brook_summary = Table(METADATA + ("Boiler Reg. No.", "Stage 1 Date", "Stage 1 Result"),
                              [BROOK + ("AB-103", "2024-07-01", "Pass"),
                               BROOK + ("AB-102", "2024-07-02", "Pass")])
        brook_join = Table(brook_boilers.columns + ("Stage 1 Date", "Stage 1 Result"),
                           [brook_boilers.rows[0] + ("2024-07-01", "Pass")])
        self.assert_ran(result, ["Parsing 1 file(s)..."] + summary_lines(
            {"Boilers": brook_boilers, "Operators": EMPTY, "Executive Summary": brook_summary},
            brook_join, 0, "out/boiler_data.xlsx", 5))
        run = read_sheets(self.run_path)
        self.assertEqual(run["Boilers"], brook_boilers)
        self.assertEqual(run["Operators"], EMPTY)
        self.assert_errors(run["Errors"], [])

        master = read_sheets(self.master_path)
        boilers = master["Boilers"]
        self.assertEqual(boilers, appended(before["Boilers"], brook_boilers))
        self.assertEqual(boilers.columns[:len(before["Boilers"].columns)],
                         before["Boilers"].columns)
        self.assertEqual(boilers.columns[-2:], ("Boiler No.", "Burner Model"))
        self.assertEqual(column(boilers, "Burner Model"), [None] * 4 + ["BX-4"])
        self.assertEqual(column(boilers, "Fuel Type"), [None] * 3 + ["Oil", None])
        self.assertEqual(master["Operators"], before["Operators"])
        self.assertEqual(master["Executive Summary"],
                         appended(before["Executive Summary"], brook_summary))
        self.assertEqual(master["Executive Summary"].columns, before["Executive Summary"].columns)
        self.assertEqual(master["Errors"], before["Errors"])
        self.assert_master_consistent(master)

    def test_hand_edited_master_keeps_its_edits_and_gets_its_join_rebuilt(self):
        self.first_export()
        workbook = openpyxl.load_workbook(self.master_path)
        del workbook["Operators"]
        make = BOILERS.columns.index("Make") + 1
        self.assertEqual(workbook["Boilers"].cell(row=2, column=make).value, "Cochran")
        workbook["Boilers"].cell(row=2, column=make).value = "Cochran & Sons"
        workbook[JOIN_SHEET].cell(row=2, column=make).value = "typed into the join sheet"
        workbook[JOIN_SHEET].append(["a row typed into the join sheet"])
        workbook.save(self.master_path)
        edited = read_sheets(self.master_path)
        self.assertNotIn("Operators", edited)

        result = self.export_main()

        self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
            MAIN_RUN, JOIN, len(MAIN_FAILED), "out/boiler_data.xlsx", 2 * len(BOILERS.rows)))
        master = read_sheets(self.master_path)
        self.assertEqual(master["Operators"], OPERATORS)
        run = read_sheets(self.run_path)
        for sheet, run_rows in (("Boilers", BOILERS), ("Executive Summary", SUMMARY),
                                ("Errors", run["Errors"])):
            self.assertEqual(master[sheet], appended(edited[sheet], run_rows), sheet)
        self.assertEqual(column(master["Boilers"], "Make")[:2], ["Cochran & Sons", "Thompson"])
        self.assert_master_consistent(master)
        joined = master[JOIN_SHEET]
        self.assertEqual(len(joined.rows), 20)
        # The edited first boiler, one row per copy of its two summary rows.
        self.assertEqual(column(joined, "Make").count("Cochran & Sons"), 4)
        for row in joined.rows:
            self.assertNotIn("typed into the join sheet", row)
            self.assertNotIn("a row typed into the join sheet", row)

    def test_run_where_every_file_fails_keeps_the_master_rows_and_adds_its_errors(self):
        first = self.first_export()
        failing = self.tmp / "failing"
        failing.mkdir()
        (failing / "Damaged.docm").write_bytes(NOT_A_PACKAGE)
        (failing / "empty.docx").write_bytes(b"")
        with zipfile.ZipFile(failing / "zipped_notes.docx", "w") as package:  # no document
            package.writestr("notes.txt", "call the feed pump supplier\n")
        failed = ["Damaged.docm", "empty.docx", "zipped_notes.docx"]

        result = self.export_main(failing)

        self.assert_ran(result, ["Parsing 3 file(s)..."] + summary_lines(
            {"Boilers": EMPTY, "Operators": EMPTY, "Executive Summary": EMPTY}, EMPTY,
            len(failed), "out/boiler_data.xlsx", len(BOILERS.rows)), export_notes=[
                "export: nothing was exported: no file of this run could be read; the run "
                "workbook 'out/boiler_data.xlsx' holds no Boilers or Operators row"])
        run = read_sheets(self.run_path)
        self.assertEqual(list(run), RUN_SHEETS)
        self.assertEqual(run["Boilers"], EMPTY)
        self.assertEqual(run["Operators"], EMPTY)
        self.assert_errors(run["Errors"], failed)
        master = read_sheets(self.master_path)
        for sheet in ("Boilers", "Operators", "Executive Summary", JOIN_SHEET):
            self.assertEqual(master[sheet], first[sheet], sheet)
        self.assertEqual(master["Errors"], appended(first["Errors"], run["Errors"]))
        self.assert_errors(master["Errors"], MAIN_FAILED + failed)
        self.assert_master_consistent(master)

    # -- the label mapping ----------------------------------------------------------------

    def test_mapping_renames_labels_in_both_workbooks(self):
        mapping = self.tmp / "mapping.csv"
        mapping.write_text(
            "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n"
            'Boilers,Remarks,2,3,"Feed pump\nreplaced",\n'  # a quoted line break
            "Boilers,Make,3,5,Cochran,Manufacturer\n"
            "Boilers,Boiler No.,1,1,AB-103,Boiler Reg. No.\n"  # two labels under one name
            "Boilers,Fuel Type,1,1,Oil,\n"  # no canonical: kept
            "Boilers,Boiler Type,1,1,Fire tube,Boiler Type\n"  # its own name: kept
            "Operators,Operator,2,3,Rui Okafor,Operator Name\n"
            "Operators,Make,0,0,,Not an operator label\n"
            "Executive Summary,Boiler Reg. No.,3,8,AB-101,Boiler Registration Number\n"
            "Executive Summary,Remarks,1,2,Valve reseated,Test Remarks\n"
            "Executive Summary,Stage 1 Result,3,8,Pass,  Stage 1 Outcome  \n"
            "Elsewhere,Make,1,1,Cochran,Maker\n",
            encoding="utf-8")

        result = self.export_main(None, "--mapping", str(mapping))

        boilers = Table(
            METADATA + ("Boiler #", "Boiler Reg. No.", "Manufacturer", "Remarks",
                        "Registration No.", "Fuel Type", "Boiler Type",
                        "Working Pressure (bar)", "Last Hydro Test"),
            [tuple(row[BOILERS.columns.index(c)] for c in BOILERS.columns if c != "Boiler No.")
             for row in BOILERS.rows])
        boilers.rows[3] = BROOK + ("Boiler 1", "AB-103", "Vulcan") + (None,) * 6
        operators = Table(METADATA + ("Number of Certified Operators", "Operator Name",
                                      "Certificate Number", "Class / Grade"), OPERATORS.rows)
        summary = Table(METADATA + ("Boiler Registration Number", "Stage 1 Date",
                                    "Stage 1 Outcome", "Test Remarks", "Stage 2 Date",
                                    "Stage 2 Result"), SUMMARY.rows)
        # The same six rows as without the mapping; "Test Remarks" clashes with nothing.
        join = Table(boilers.columns + ("Stage 1 Date", "Stage 1 Outcome", "Test Remarks",
                                        "Stage 2 Date", "Stage 2 Result"),
                     [boilers.rows[0] + JOIN.rows[0][-5:], boilers.rows[0] + JOIN.rows[1][-5:],
                      boilers.rows[1] + JOIN.rows[2][-5:], boilers.rows[2] + JOIN.rows[3][-5:],
                      boilers.rows[3] + JOIN.rows[4][-5:], boilers.rows[4] + JOIN.rows[5][-5:]])
        self.assertEqual(expected_join(boilers, summary), join)
        self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
            {"Boilers": boilers, "Operators": operators, "Executive Summary": summary}, join,
            len(MAIN_FAILED), "out/boiler_data.xlsx", len(boilers.rows)),
            f"mapping '{mapping}': 6 label(s) of this batch renamed\n"
            f"mapping '{mapping}': 1 line(s) name a label that no row of this batch has in "
            'that sheet, and rename nothing: line 9 (Operators, "Make")\n')
        run = read_sheets(self.run_path)
        self.assertEqual(run["Boilers"], boilers)
        self.assertEqual(run["Operators"], operators)
        self.assert_errors(run["Errors"], MAIN_FAILED)
        master = read_sheets(self.master_path)
        self.assertEqual(master["Boilers"], boilers)
        self.assertEqual(master["Operators"], operators)
        self.assertEqual(master["Executive Summary"], summary)
        self.assertEqual(master[JOIN_SHEET], join)

    def test_mapping_that_breaks_the_join_or_cannot_be_read_writes_nothing(self):
        header = "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n"
        multi_line = 'Boilers,Remarks,2,3,"Feed pump\nreplaced",Notes\n'  # lines 2 and 3
        cases = (  # name, mapping text (None: no such file), what standard error must say
            ("boilers' Source File", header + multi_line + "Boilers,Source File,3,5,x,File\n",
             r'\AJoinError: .*\bjoin.*\bline 4\b.*"Source File".*\bBoilers\b'),
            ("summary's Source File",
             header + "Executive Summary,Source File,3,8,x,Report File\n" + multi_line,
             r'\AJoinError: .*\bjoin.*\bline 2\b.*"Source File".*\bExecutive Summary\b'),
            ("a value past the header", header + "Boilers,Make,3,5,Cochran,Maker,extra\n",
             r"\AMappingFileError: .*mapping\.csv.*\bline 2\b"),
            ("no such file", None, r"\AMappingFileError: .*mapping\.csv"),
        )
        for with_master in (False, True):
            shutil.rmtree(self.out)
            self.out.mkdir()
            if with_master:
                self.first_export()
            for name, text, stderr in cases:
                with self.subTest(name, with_master=with_master):
                    mapping = self.tmp / "mapping.csv"
                    mapping.unlink(missing_ok=True)
                    if text is not None:
                        mapping.write_text(text, encoding="utf-8")
                    before = {p: (self.out / p).read_bytes() for p in os.listdir(self.out)}

                    result = self.export_main(None, "--mapping", str(mapping))

                    self.assert_failed(result, MAIN_FILES, stderr)
                    self.assertEqual(
                        {p: (self.out / p).read_bytes() for p in os.listdir(self.out)}, before,
                        "something written")

    def test_mapping_report_names_unused_lines_garbled_labels_and_dropped_values(self):
        write_report(self.reports / "Trap_Mill.docx", spreadsheet_traps_report_body())
        # "Inspector's Remarks" with U+2019, as a program that took the UTF-8 file for
        # Windows-1252 saved it back.
        garbled = "Inspector\u2019s Remarks".encode("utf-8").decode("cp1252")
        mapping = self.tmp / "mapping.csv"
        mapping.write_text(
            "sheet,label,canonical\n"
            "Boilers,Make,Remarks\n"  # Ashby's boilers 1 and 3 and Quarry Lane's have both
            f"Boilers,{garbled},Remarks\n"
            "Boilers,Fuel,Fuel Type\n"  # no such label
            "Operators,Boiler #,Unit\n"  # only a boiler label
            "Executive Summary,Stage 9 Date,Late Date\n"
            "Executive Summary,Stage 1 Date,Date\n", encoding="utf-8")

        result = self.export_main(None, "--mapping", str(mapping))

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0], f"Parsing {MAIN_FILES + 1} file(s)...")
        head = f"mapping '{mapping}': "
        self.assertEqual(without_join_check(result.stderr).splitlines(), [
            head + "3 label(s) of this batch renamed",
            head + f'line 3 (Boilers) reads "{garbled}", which is "Inspector\u2019s Remarks" as '
            "a program that opened the file as Windows-1252 saved it; it renames "
            '"Inspector\u2019s Remarks"',
            head + "3 line(s) name a label that no row of this batch has in that sheet, and "
            'rename nothing: line 4 (Boilers, "Fuel"); line 5 (Operators, "Boiler #"); '
            'line 6 (Executive Summary, "Stage 9 Date")',
            head + "3 value(s) dropped where a row already had a value under the name its "
            'label is renamed to: Boilers, Ashby_Tannery.docx, "Remarks"; '
            'Boilers, Ashby_Tannery.docx, "Remarks"; Boilers, Quarry_Lane.docx, "Remarks"',
        ])
        boilers = read_sheets(self.run_path)["Boilers"]
        self.assertNotIn("Inspector\u2019s Remarks", boilers.columns)
        self.assertEqual(column(boilers, "Remarks")[-1], "Idle\tsince May")
        self.assertEqual(column(boilers, "Remarks")[0], "Cochran")

    def test_mapping_and_outputs_are_checked_before_any_report_is_read(self):
        # A report with 40 MB of text: reading it takes the process's peak memory well past
        # what a run that stops before reading needs. It is written by another process, so
        # that this one, whose memory a child has until it starts the program, stays small.
        bulky = self.tmp / "bulky"
        bulky.mkdir()
        subprocess.run([sys.executable, "-c", (
            "import os, sys; sys.dont_write_bytecode = True; sys.path[:0] = sys.argv[2:]\n"
            "from export_fixture import ashby_report_body\n"
            "from report_fixture import paragraph, write_report\n"
            "write_report(sys.argv[1], paragraph(os.urandom(20 << 20).hex())"
            " + ashby_report_body())"), str(bulky / "Bulky.docx"),
            os.path.dirname(os.path.abspath(__file__))], check=True)
        mapping = self.tmp / "mapping.csv"

        def export_measured(out, mapping_text):
            """The run and its own peak resident memory (KiB)."""
            mapping.write_text(mapping_text, encoding="utf-8")
            with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
                process = subprocess.Popen(
                    [CLI, "export", str(bulky), "--out", out, "--mapping", str(mapping)],
                    cwd=self.tmp, stdout=stdout, stderr=stderr)
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                stdout.seek(0)
                stderr.seek(0)
                return subprocess.CompletedProcess(process.args, process.returncode,
                                                   stdout.read(), stderr.read()), usage.ru_maxrss

        good = "sheet,label,canonical\n"
        cases = (  # name, mapping text, --out, what standard error must say
            ("a header without canonical", "sheet;label;canonical name\nBoilers;Make;Maker\n",
             "out/boiler_data.xlsx",
             r'\AMappingFileError: .*no column "canonical".*"canonical name", split at each'),
            ("no such output folder", good, "nowhere/boiler_data.xlsx",
             r"\AWorkbookWriteError: cannot write 'nowhere/boiler_data.xlsx'.*does not exist"),
        )
        peaks = []
        for name, text, out, stderr in cases:
            with self.subTest(name):
                result, peak = export_measured(out, text)
                self.assert_failed(result, 1, stderr)
                self.assertEqual(os.listdir(self.out), [])
                peaks.append(peak)
        result, reading_peak = export_measured("out/boiler_data.xlsx", good)
        self.assertEqual(result.returncode, 0, result.stderr)
        for peak in peaks:
            self.assertLess(peak + (40 << 10), reading_peak, "the failing run read the report")

    def test_an_output_that_is_an_input_is_refused(self):
        mapping = self.tmp / "mapping.csv"
        mapping.write_text("sheet,label,canonical\nBoilers,Make,Maker\n", encoding="utf-8")
        (self.tmp / "link.csv").symlink_to(mapping)
        report = derived_path(self.reports, "Ashby_Tannery.docx")  # as discovery names it
        cases = (  # --out, what it is
            (str(mapping), f"the run workbook '{mapping}': it is the mapping file '{mapping}'"),
            ("link.csv", f"the run workbook 'link.csv': it is the mapping file '{mapping}'"),
            (str(self.tmp / "out" / ".." / "mapping.csv"), "it is the mapping file"),
            ("reports/Ashby_Tannery.docx",
             f"the run workbook 'reports/Ashby_Tannery.docx': it is the report '{report}'"),
            ("reports/Tannery.docx", f"the master workbook '{master_name('reports/Tannery.docx')}'"
             f": it is the report '{derived_path(self.reports, 'master_Tannery.docx')}'"),
        )
        write_report(self.reports / "master_Tannery.docx", brook_report_body())
        for out, says in cases:
            with self.subTest(out=out):
                before = {p: p.read_bytes() for p in (mapping, *self.reports.iterdir())}
                result = self.export(str(self.reports), "--out", out, "--mapping", str(mapping))
                self.assert_failed(result, MAIN_FILES + 1, r"\AWorkbookWriteError: cannot write ")
                self.assertIn(says, result.stderr)
                self.assertEqual({p: p.read_bytes() for p in before}, before)
                self.assertEqual(os.listdir(self.out), [])
                self.assertFalse((self.tmp / "reports" / "Tannery.docx").exists())

    # -- a master that cannot be read -----------------------------------------------------

    def test_master_that_is_no_workbook_is_left_alone(self):
        real = self.tmp / "real"
        real.mkdir()
        self.assertEqual(self.export(str(self.reports), "--out", "real/boiler_data.xlsx")
                         .returncode, 0)
        real_master = (real / "master_boiler_data.xlsx").read_bytes()
        workbook_without_sheets = self.tmp / "nosheets.xlsx"
        with zipfile.ZipFile(workbook_without_sheets, "w") as package:
            package.writestr("[Content_Types].xml", "<Types/>")
        cases = {
            "text": b"boiler rows, kept by hand\n",
            "csv": b"Factory Name,Source File\r\nAshby Tannery,Ashby_Tannery.docx\r\n",
            "xls": b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504),
            "docx": (self.reports / "Ashby_Tannery.docx").read_bytes(),
            "zip without a workbook": workbook_without_sheets.read_bytes(),
            "truncated workbook": real_master[:len(real_master) // 2],
            "empty": b"",
        }
        for name, content in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.out)
                self.out.mkdir()
                self.master_path.write_bytes(content)

                result = self.export_main()

                self.assert_failed(result, MAIN_FILES, r"\AWorkbookReadError: .*" +
                                   re.escape(MAIN_MASTER))
                self.assertEqual(self.master_path.read_bytes(), content, "the master changed")
                # The master is read before anything is written: no run workbook either.
                self.assertEqual(listing(self.out), ["master_boiler_data.xlsx"])

    def test_a_folder_where_a_workbook_goes_fails_and_keeps_every_earlier_file(self):
        self.first_export()
        pristine = self.tmp / "pristine"
        shutil.copytree(self.out, pristine)
        # The folder that stands in the way, the error and the path it must name.
        cases = (("run workbook", self.run_path, r"\AWorkbookWriteError: ",
                  "boiler_data.xlsx': it is a folder"),
                 ("master", self.master_path, r"\AWorkbookWriteError: ",
                  "master_boiler_data.xlsx' is not a file but a folder"))
        for name, folder, error, named in cases:
            with self.subTest(name):
                shutil.rmtree(self.out)
                shutil.copytree(pristine, self.out)
                folder.unlink()
                folder.mkdir()
                (folder / "keep.txt").write_text("still here\n")
                before = {p: (self.out / p).read_bytes() for p in os.listdir(self.out)
                          if (self.out / p).is_file()}

                result = self.export_main()

                self.assert_failed(result, MAIN_FILES, error + r".*" + re.escape(named))
                self.assertEqual((folder / "keep.txt").read_text(), "still here\n")
                after = {p: (self.out / p).read_bytes() for p in os.listdir(self.out)
                         if (self.out / p).is_file()}
                self.assertEqual(after, before, "a file changed, or a temporary one is left")

    @unittest.skipUnless(shutil.which("soffice"), "LibreOffice (soffice) is not installed")
    def test_master_saved_again_by_a_spreadsheet_application_still_accumulates(self):
        self.first_export()
        resaved = self.tmp / "resaved"
        profile = self.tmp / "libreoffice-profile"
        convert = subprocess.run(
            ["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless",
             "--convert-to", "xlsx", "--outdir", str(resaved), str(self.master_path)],
            capture_output=True, text=True, timeout=180)
        self.assertEqual(convert.returncode, 0, convert.stderr)
        resaved_master = resaved / "master_boiler_data.xlsx"
        self.assertTrue(resaved_master.is_file(), convert.stdout + convert.stderr)
        self.assertNotEqual(resaved_master.read_bytes(), self.master_path.read_bytes())
        shutil.copy(resaved_master, self.master_path)
        before = read_sheets(self.master_path)
        self.assertEqual(before["Boilers"], BOILERS, "LibreOffice changed the data itself")

        result = self.export_main()

        self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
            MAIN_RUN, JOIN, len(MAIN_FAILED), "out/boiler_data.xlsx", 2 * len(BOILERS.rows)))
        master = read_sheets(self.master_path)
        self.assertEqual(master["Boilers"].rows, BOILERS.rows * 2)
        self.assertEqual(master["Operators"].rows, OPERATORS.rows * 2)
        self.assertEqual(master["Executive Summary"].rows, SUMMARY.rows * 2)
        for sheet in ACCUMULATED_SHEETS:
            self.assertEqual(master[sheet], appended(before[sheet], before[sheet]), sheet)
        self.assert_master_consistent(master)

    # -- the command line -----------------------------------------------------------------

    def test_help_and_usage_errors(self):
        helps = (
            (["--help"], ["export", "parse a folder and write the final Excel workbook"]),
            (["export", "--help"], ["Usage: quillmere-cli export",
                                    "folder of .docx files, or a glob pattern",
                                    "Excel output path (default: boiler_data.xlsx)",
                                    "discovery-style CSV with a filled-in 'canonical' column"]),
        )
        for args, texts in helps:
            with self.subTest(args=args):
                result = run_cli(CLI, *args, cwd=self.out)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, "")
                for text in texts:
                    self.assertIn(text, result.stdout)
        usage_errors = (
            (["export"], "the following arguments are required: input"),
            (["export", "../reports", "--out"], "argument --out: expected one argument"),
            (["export", "../reports", "--mapping"], "argument --mapping: expected one argument"),
            (["export", "../reports", "--bogus"], "unrecognized arguments: --bogus"),
        )
        for args, reason in usage_errors:
            with self.subTest(args=args):
                result = run_cli(CLI, *args, cwd=self.out)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith("Usage: quillmere-cli export"), lines[0])
                self.assertRegex(lines[1], f"^quillmere-cli export: error: {re.escape(reason)}$")
        self.assertEqual(os.listdir(self.out), [], "a help or usage error wrote something")

    def test_no_matching_report_prints_a_line_and_writes_nothing(self):
        only_owner = self.tmp / "only_owner"
        only_owner.mkdir()
        (only_owner / "~$Ashby_Tannery.docx").write_bytes(b"\x05Maren" + b"\x00" * 9)
        (only_owner / "notes.txt").write_text("nothing to read\n")
        # Each with the note that says why (none where there is nothing more to say).
        for args, note in (
                (["reports/missing"], "the folder 'reports/missing' does not exist\n"),
                (["reports/zz*.docx", "--out", "out/run.xlsx"], ""),
                (["only_owner", "--out", "out/boiler_data.xlsx"],
                 "the folder 'only_owner' holds no .docx or .docm report, but 2 other file(s): "
                 "notes.txt; ~$Ashby_Tannery.docx (the lock file of a document open in Word)\n")):
            with self.subTest(args=args):
                result = self.export(*args)
                self.assert_ran(result, [f"No .docx files matched: {args[0]}"], note)
                self.assertEqual(os.listdir(self.out), [])
                self.assertFalse((self.tmp / "boiler_data.xlsx").exists())
                self.assertFalse((self.tmp / "master_boiler_data.xlsx").exists())

    # -- two exports at once --------------------------------------------------------------

    def test_two_exports_at_once_never_lose_a_run(self):
        batch = self.tmp / "large"
        write_copies(batch, 40)  # 40 of Ashby's reports and 40 of Quarry Lane's
        rows_per_run = 40 * 3 + 40 * 1
        self.assertEqual(self.export_main(batch).returncode, 0)
        base = read_sheets(self.master_path)
        self.assertEqual(len(base["Boilers"].rows), rows_per_run)
        total_line = re.compile(r"now (\d+) boiler rows accumulated across all runs\)$")
        runs = 1
        for round_number in range(3):
            with self.subTest(round=round_number):
                processes = [subprocess.Popen(
                    [CLI, "export", str(batch), "--out", "out/boiler_data.xlsx"], cwd=self.tmp,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    for _ in range(2)]
                outcomes = [p.communicate(timeout=300) + (p.returncode,) for p in processes]
                totals = []
                for stdout, stderr, returncode in outcomes:
                    if returncode == 0:
                        for note in stderr.splitlines():
                            self.assertTrue(note.startswith(f"master '{MAIN_MASTER}': "),
                                            stderr)
                        totals.append(int(total_line.search(stdout.splitlines()[-1]).group(1)))
                    else:
                        self.assertEqual(returncode, 1)
                        self.assertIn(LOCKED_OUT, stderr)
                        self.assertEqual(stdout, f"Parsing {2 * 40} file(s)...\n")
                # Whoever finished second read what the first one wrote.
                self.assertEqual(sorted(totals),
                                 [(runs + n + 1) * rows_per_run for n in range(len(totals))])
                runs += len(totals)
                master = read_sheets(self.master_path)
                for sheet in ("Boilers", "Operators", "Executive Summary"):
                    self.assertEqual(master[sheet].rows, base[sheet].rows * runs, sheet)
                self.assert_master_consistent(master)
        # Every master but the last is kept.
        self.assertEqual(len(os.listdir(self.out / "master_boiler_data_history")), runs - 1)
        print(f"\n  {runs} run(s) in the master after three pairs of exports", file=sys.stderr)

    def hold_lock(self, lock_file):
        """quillmere-hold-lock holding `lock_file`, once it says that it holds it; closing its
        standard input releases the lock."""
        holder = subprocess.Popen([HOLD_LOCK, str(lock_file)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def stop():
            for pipe in (holder.stdin, holder.stdout, holder.stderr):
                pipe.close()
            holder.wait(60)
        self.addCleanup(stop)
        self.assertEqual(holder.stdout.readline(), f"holding '{lock_file}'\n")
        return holder

    def assert_released(self, holder):
        holder.stdin.close()
        self.assertEqual(holder.wait(60), 0)
        self.assertEqual(holder.stdout.read() + holder.stderr.read(), "")

    def test_export_waits_for_the_lock_and_gives_up_after_fifteen_seconds(self):
        self.first_export()
        master_bytes = self.master_path.read_bytes()
        run_bytes = self.run_path.read_bytes()
        # The lock is held by another program of the platform under test, with the lock the
        # export itself takes: a lock of this Python process's would not be the same kind of
        # lock everywhere.
        lock_file = Path(lock_name(str(self.master_path)))
        for hold, succeeds in ((2.0, True), (None, False)):
            with self.subTest(hold=hold):
                holder = self.hold_lock(lock_file)
                release = None
                if hold is not None:
                    release = threading.Timer(hold, holder.stdin.close)
                    release.start()
                started = time.monotonic()
                result = self.export_main(timeout=120)
                elapsed = time.monotonic() - started
                if release:
                    release.join()
                self.assert_released(holder)
                if succeeds:
                    self.assert_ran(result, [f"Parsing {MAIN_FILES} file(s)..."] + summary_lines(
                        MAIN_RUN, JOIN, len(MAIN_FAILED), "out/boiler_data.xlsx",
                        2 * len(BOILERS.rows)))
                    self.assertGreaterEqual(elapsed, hold)
                    master_bytes = self.master_path.read_bytes()
                    run_bytes = self.run_path.read_bytes()
                else:
                    self.assert_failed(result, MAIN_FILES, re.escape(LOCKED_OUT))
                    self.assertGreaterEqual(elapsed, 14.5)
                    self.assertLess(elapsed, 60)
                    self.assertEqual(self.master_path.read_bytes(), master_bytes)
                    self.assertEqual(self.run_path.read_bytes(), run_bytes)
                self.assertEqual(listing(self.out), ["boiler_data.xlsx", "master_boiler_data.xlsx",
                                                     "master_boiler_data_history"])
        self.assertEqual(len(read_sheets(self.master_path)["Boilers"].rows), 2 * len(BOILERS.rows))

    def test_the_lock_holder_takes_the_lock_that_an_export_takes(self):
        # What the lock-wait test stands on: a second holder is kept out while the first
        # holds the lock, and gets it once the first has let go.
        lock_file = Path(lock_name(str(self.master_path)))
        first = self.hold_lock(lock_file)
        second = subprocess.run([HOLD_LOCK, str(lock_file)], input="", capture_output=True,
                                text=True, timeout=60)
        self.assertEqual((second.returncode, second.stdout), (1, ""), second.stderr)
        self.assertIn("is locked by another holder", second.stderr)
        self.assert_released(first)
        self.assert_released(self.hold_lock(lock_file))


def main():
    global CLI, HOLD_LOCK
    if len(sys.argv) != 3:
        sys.exit("usage: test_cli_export.py PATH_OF_QUILLMERE_CLI PATH_OF_QUILLMERE_HOLD_LOCK")
    CLI, HOLD_LOCK = (os.path.abspath(path) for path in sys.argv[1:])
    for program in (CLI, HOLD_LOCK):
        if not os.access(program, os.X_OK):
            sys.exit(f"test_cli_export.py: not an executable: {program}")
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
