#!/usr/bin/python3
"""End-to-end test of `quillmere-cli discover`.

    /usr/bin/python3 tests/e2e/test_cli_discover.py build/bin/quillmere-cli

Writes a folder of reports with report_fixture (Python's own zipfile module), runs the
binary on it and compares what it prints and the CSV files it writes with text written out
here by hand.
"""

import concurrent.futures
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from target import console_text, csv_text, posix_only  # noqa: E402
from report_fixture import (  # noqa: E402
    MACRO_ENABLED_MAIN, good_report_body, paragraph, spreadsheet_traps_report_body, table,
    text_cell, write_report)

CLI = None  # the binary under test, from the command line

NOT_A_PACKAGE = b"This is not a Word document.\n"
OWNER_FILE = b"\x05Maren" + b"\x00" * 9  # the lock file Word keeps beside an open document

# A second mill's report: the title line first and no address in its title table,
# "Manufacturer" where the first report says "Make", two boilers, one operator and a
# one-stage executive summary.
MANUFACTURER = '\u00c5kerlund & Pike, "Vulcan" works'


def hollin_report_body():
    title = table(1, [[text_cell(line)] for line in (
        "BOILER SAFETY REPORT",
        "Hollin Dye Works",
        "Factory ID: F-0107",
        "GPS: 22.35, 91.78",
    )])
    boiler_1 = table(4, [
        [text_cell("Registration No."), text_cell("HD-0101"),
         text_cell("Manufacturer"), text_cell(MANUFACTURER)],
        [text_cell("Fuel Type"), text_cell("Gas"),
         text_cell("Last Hydro Test"), text_cell("")],
        [text_cell("Surveyor Notes"), text_cell("")],
    ])
    boiler_2 = table(4, [
        [text_cell("Registration No."), text_cell("HD-0102"),
         text_cell("Manufacturer"), text_cell("Aldous & Pike")],
        [text_cell("Fuel Type"), text_cell("Coal"),
         text_cell("Last Hydro Test"), text_cell("2023-11-02")],
        [text_cell("Surveyor Notes"), text_cell("")],
    ])
    operators = table(4, [
        [text_cell("Number of Certified Operators: 1")],
        [text_cell("Tomas Quill"), text_cell("Cert. No."), text_cell("OP-907"),
         text_cell("Class: 2nd")],
    ])
    summary = table(3, [
        [text_cell("Boiler Reg. No."), text_cell("Stage 1", span=2)],
        [text_cell(""), text_cell("Date"), text_cell("Result")],
        [text_cell("HD-0101"), text_cell("2023-11-02"), text_cell("Pass")],
    ])
    return (title
            + paragraph("Boiler 1", "Heading3") + boiler_1
            + paragraph("Boiler 2", "Heading3") + boiler_2
            + paragraph("Operator Information", "Heading3") + operators
            + paragraph("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3") + summary)


def write_reports_folder(folder):
    """The batch of the main tests. Read in code point order: Damaged.docm,
    Quarry_Lane.docx, broken.docx, hollin_dye.docm (the owner file, the subfolder and the
    notes are not read)."""
    folder.mkdir()
    write_report(folder / "Quarry_Lane.docx", good_report_body())
    write_report(folder / "hollin_dye.docm", hollin_report_body(),
                 main_content_type=MACRO_ENABLED_MAIN)
    (folder / "broken.docx").write_bytes(NOT_A_PACKAGE)
    (folder / "Damaged.docm").write_bytes(NOT_A_PACKAGE)
    (folder / "~$owner.docx").write_bytes(OWNER_FILE)
    (folder / "notes.txt").write_text("call the feed pump supplier\n")
    (folder / "archive").mkdir()
    write_report(folder / "archive" / "Old_Site.docx", good_report_body())


# What discovery makes of that batch. Rows come in file order (Quarry Lane's, then Hollin's);
# within a sheet the labels in both files come first, each group in first-met order. The
# samples are the first non-empty values: Last Hydro Test is empty in the first two boiler
# rows, Surveyor Notes in every row.
EXPECTED_DISCOVERY = """\
sheet,label,num_files,num_rows_with_value,sample_value,canonical
Boilers,Factory Name,2,3,Quarry Lane Mills,
Boilers,Factory ID,2,3,F-0042,
Boilers,GPS Coordinates,2,3,"23.70, 90.50",
Boilers,Source File,2,3,Quarry_Lane.docx,
Boilers,Boiler #,2,3,Boiler 1,
Boilers,Registration No.,2,3,QL-0007,
Boilers,Fuel Type,2,3,Oil,
Boilers,Last Hydro Test,2,1,2023-11-02,
Boilers,Address,1,1,"3 Weir Street, Lowbridge",
Boilers,Make,1,1,Brennan Thermal,
Boilers,Boiler Type,1,1,Fire tube,
Boilers,Working Pressure (bar),1,1,10.5,
Boilers,Remarks,1,1,"Feed pump
replaced",
Boilers,Manufacturer,1,2,"\u00c5kerlund & Pike, ""Vulcan"" works",
Boilers,Surveyor Notes,1,0,,
Executive Summary,Factory Name,2,3,Quarry Lane Mills,
Executive Summary,Factory ID,2,3,F-0042,
Executive Summary,GPS Coordinates,2,3,"23.70, 90.50",
Executive Summary,Source File,2,3,Quarry_Lane.docx,
Executive Summary,Boiler Reg. No.,2,3,QL-0007,
Executive Summary,Stage 1 Date,2,3,2024-03-04,
Executive Summary,Stage 1 Result,2,3,Leak,
Executive Summary,Address,1,2,"3 Weir Street, Lowbridge",
Executive Summary,Stage 2 Date,1,1,"2024-03-20; 2024-03-28",
Executive Summary,Stage 2 Result,1,1,"Pass; Pass after repair",
Operators,Factory Name,2,3,Quarry Lane Mills,
Operators,Factory ID,2,3,F-0042,
Operators,GPS Coordinates,2,3,"23.70, 90.50",
Operators,Source File,2,3,Quarry_Lane.docx,
Operators,Number of Certified Operators,2,3,2,
Operators,Operator,2,3,Hana Bisht,
Operators,Certificate Number,2,3,OP-311,
Operators,Class / Grade,2,3,2nd,
Operators,Address,1,2,"3 Weir Street, Lowbridge",
"""
EXPECTED_LABELS = 34

# The Error field of a file that is no package: the kind as written, then the reader's own
# description (whose wording is not this test's business), quoted only if it must be.
NOT_A_PACKAGE_ERROR = r'(?:BadZipFile: [^,"\r\n]+|"BadZipFile: (?:[^"\r\n]|"")+")'


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


class DiscoverTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        self.reports = self.tmp / "reports"
        write_reports_folder(self.reports)

    def tearDown(self):
        self._tmp.cleanup()

    def cli(self, *args, cwd=None):
        return subprocess.run([CLI, *args], capture_output=True, timeout=120,
                              cwd=cwd or self.tmp)

    def assert_ran(self, result, stdout_lines, notes=""):
        """Exit status 0, exactly these lines printed, and `notes` (by default nothing) on
        standard error."""
        self.assertEqual(console_text(result.stderr), notes, "standard error")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(console_text(result.stdout),
                         "".join(f"{line}\n" for line in stdout_lines))

    def assert_errors_csv(self, path, source_files):
        """The errors CSV at `path` lists exactly `source_files`, in order, each as a file
        that is no package."""
        text = csv_text(Path(path).read_bytes())
        pattern = "Source File,Error\n" + "".join(
            re.escape(name) + "," + NOT_A_PACKAGE_ERROR + "\n" for name in source_files)
        self.assertRegex(text, "\\A" + pattern + "\\Z")

    def test_folder_gives_labels_per_sheet_and_lists_unreadable_files(self):
        before = listing(self.reports)
        (self.tmp / "out").mkdir()

        result = self.cli("discover", "reports", "--out", "out/labels.csv")

        self.assert_ran(result, [
            "Parsing 4 file(s)...",
            f"{EXPECTED_LABELS} unique labels across 4 file(s) -> out/labels.csv",
            "2 file(s) failed to parse -> out/labels_errors.csv",
        ])
        self.assertEqual(csv_text((self.tmp / "out" / "labels.csv").read_bytes()),
                         EXPECTED_DISCOVERY)
        self.assert_errors_csv(self.tmp / "out" / "labels_errors.csv",
                               ["Damaged.docm", "broken.docx"])
        self.assertEqual(listing(self.tmp / "out"),
                         ["labels.csv", "labels_errors.csv", "labels_rows.csv"],
                         "temporary files left over")
        self.assertEqual(listing(self.reports), before, "the input folder was written to")
        self.assertFalse((self.tmp / "discovery.csv").exists())

    def test_run_without_failures_rewrites_the_discovery_csv_and_keeps_the_errors_csv(self):
        work = self.tmp / "work"
        work.mkdir()
        first = self.cli("discover", str(self.reports), cwd=work)
        self.assert_ran(first, [
            "Parsing 4 file(s)...",
            f"{EXPECTED_LABELS} unique labels across 4 file(s) -> discovery.csv",
            "2 file(s) failed to parse -> discovery_errors.csv",
        ])
        errors_csv = work / "discovery_errors.csv"
        errors_bytes = errors_csv.read_bytes()
        os.utime(errors_csv, ns=(1_000_000_000_000_000_000, 1_000_000_000_000_000_000))
        errors_mtime = errors_csv.stat().st_mtime_ns
        # A discovery CSV with no canonical name typed into it: nothing to keep.
        (work / "discovery.csv").write_text("sheet,label,canonical\nBoilers,a stale line,\n")
        (self.reports / "broken.docx").unlink()
        (self.reports / "Damaged.docm").unlink()

        second = self.cli("discover", str(self.reports), cwd=work)

        self.assert_ran(second, [
            "Parsing 2 file(s)...",
            f"{EXPECTED_LABELS} unique labels across 2 file(s) -> discovery.csv",
        ])
        self.assertEqual(csv_text((work / "discovery.csv").read_bytes()), EXPECTED_DISCOVERY)
        self.assertEqual(errors_csv.read_bytes(), errors_bytes)
        self.assertEqual(errors_csv.stat().st_mtime_ns, errors_mtime)
        self.assertEqual(listing(work),
                         ["discovery.csv", "discovery_errors.csv", "discovery_rows.csv"])

    def test_fields_an_import_would_split_or_evaluate_are_quoted_and_guarded(self):
        traps = self.tmp / "traps"
        traps.mkdir()
        write_report(traps / "Trap_Mill.docx", spreadsheet_traps_report_body())

        result = self.cli("discover", "traps", "--out", "traps.csv")

        self.assert_ran(result, ["Parsing 1 file(s)...",
                                 "11 unique labels across 1 file(s) -> traps.csv"])
        lines = csv_text((self.tmp / "traps.csv").read_bytes()).splitlines()
        # Quoted where an import splits (";", tab) or evaluates ("=", "+", "-", "@"); the
        # formula characters behind an apostrophe, which keeps a cell text.
        for line in ('Boilers,"\'=2+3",1,1,formula label,',
                     'Boilers,"\'+1 Spare Valve",1,1,"\'-4 bar",',
                     'Boilers,"\'-Trim",1,1,"\'@home",',
                     'Boilers,"\'@Site",1,1,"\'=HYPERLINK(""x"")",',
                     'Boilers,"Fuel; Backup",1,1,"Gas; Oil",',
                     'Boilers,Inspector\u2019s Remarks,1,1,"Idle\tsince May",'):
            self.assertIn(line, lines)

        # Our own reader gives back the labels as the report wrote them.
        mapped = (self.tmp / "traps.csv").read_text(encoding="utf-8").replace(
            ',formula label,', ',formula label,Formula').replace(
            '"Gas; Oil",', '"Gas; Oil","Fuel; Standby"')
        (self.tmp / "mapping.csv").write_text(mapped, encoding="utf-8")
        export = self.cli("export", "traps", "--out", "traps.xlsx", "--mapping", "mapping.csv")
        self.assertEqual(export.returncode, 0, export.stderr)
        self.assertEqual(console_text(export.stderr),
                         "mapping 'mapping.csv': 2 label(s) of this batch renamed\n")

    def test_rediscovery_keeps_the_typed_names_and_the_earlier_file(self):
        (self.reports / "broken.docx").unlink()
        (self.reports / "Damaged.docm").unlink()
        self.assert_ran(self.cli("discover", "reports"), [
            "Parsing 2 file(s)...",
            f"{EXPECTED_LABELS} unique labels across 2 file(s) -> discovery.csv"])
        edited = (EXPECTED_DISCOVERY
                  .replace('works",\n', 'works",Make\n')
                  .replace("Operators,Operator,2,3,Hana Bisht,",
                           "Operators,Operator,2,3,Hana Bisht, Operator Name")
                  .replace("Boilers,Surveyor Notes,1,0,,", "Boilers,Surveyor Notes,1,0,,Remarks"))
        edited += "Boilers,Year Built,1,1,2011,Year of Manufacture\n"  # a label gone since
        (self.tmp / "discovery.csv").write_text(edited, encoding="utf-8", newline="")
        write_report(self.reports / "Trap_Mill.docx", spreadsheet_traps_report_body())

        result = self.cli("discover", "reports")

        self.assertEqual(result.returncode, 0)
        self.assertEqual(console_text(result.stdout), "Parsing 3 file(s)...\n"
                         "41 unique labels across 3 file(s) -> discovery.csv\n")
        self.assertEqual(console_text(result.stderr), (
            "discovery: 3 canonical name(s) carried over from the earlier 'discovery.csv', "
            "which is kept as 'discovery_backup.csv'; 7 label(s) are new since that file, their "
            "canonical empty\n"
            "discovery: 1 canonical name(s) for labels that this batch does not have are only "
            "in 'discovery_backup.csv': line 37 (Boilers, \"Year Built\")\n"))
        self.assertEqual((self.tmp / "discovery_backup.csv").read_text(encoding="utf-8"), edited)
        rows = list(csv.DictReader(io.StringIO(
            csv_text((self.tmp / "discovery.csv").read_bytes()), newline="")))
        named = {(r["sheet"], r["label"]): r["canonical"] for r in rows if r["canonical"]}
        self.assertEqual(named, {("Boilers", "Manufacturer"): "Make",
                                 ("Operators", "Operator"): " Operator Name",
                                 ("Boilers", "Surveyor Notes"): "Remarks"})
        self.assertEqual(len(rows), 41)

    def assert_refused_as_a_report(self, cases):
        """Each (--out, the report it would have replaced) fails before any report is read,
        naming that report, and leaves the batch's files as they were."""
        for out, report in cases:
            with self.subTest(out=out):
                errors = self.reports / "Quarry_Lane_errors.csv"
                errors.write_bytes(b"a file the pattern matches")
                before = {p: p.read_bytes() for p in self.reports.iterdir() if p.is_file()}

                result = self.cli("discover", "reports/*", "--out", out)

                self.assertEqual(result.returncode, 1)
                self.assertEqual(console_text(result.stdout), "Parsing 7 file(s)...\n")
                self.assertRegex(console_text(result.stderr),
                                 r"\AOSError: cannot write '[^']+': it is "
                                 f"the report '{re.escape(report)}', which this discovery reads")
                self.assertEqual(
                    {p: p.read_bytes() for p in self.reports.iterdir() if p.is_file()}, before)
                errors.unlink()

    def test_an_output_that_is_a_report_of_the_batch_is_refused(self):
        self.assert_refused_as_a_report((
            ("reports/Quarry_Lane.docx", "reports/Quarry_Lane.docx"),
            ("reports/Damaged.docm", "reports/Damaged.docm"),
            # the errors CSV beside it would replace this one
            ("reports/Quarry_Lane.csv", "reports/Quarry_Lane_errors.csv")))

    @posix_only("a symbolic link made by this process")
    def test_an_output_linked_to_a_report_of_the_batch_is_refused(self):
        (self.tmp / "link.csv").symlink_to(self.reports / "Quarry_Lane.docx")
        self.assert_refused_as_a_report((("link.csv", "reports/Quarry_Lane.docx"),))

    def test_no_matching_report_prints_a_line_and_writes_nothing(self):
        only_owner = self.tmp / "only_owner"
        only_owner.mkdir()
        (only_owner / "~$Quarry_Lane.docx").write_bytes(OWNER_FILE)
        (only_owner / "notes.txt").write_text("nothing to read\n")
        # Each with the note that says why (none where there is nothing more to say).
        for args, note in (
                (["reports/missing"], "the folder 'reports/missing' does not exist\n"),
                (["reports/zz*.docx", "--out", "labels.csv"], ""),
                (["only_owner"],
                 "the folder 'only_owner' holds no .docx or .docm report, but 2 other file(s): "
                 "notes.txt; ~$Quarry_Lane.docx (the lock file of a document open in Word)\n")):
            with self.subTest(args=args):
                before = listing(self.tmp)
                result = self.cli("discover", *args)
                self.assert_ran(result, [f"No .docx files matched: {args[0]}"], note)
                self.assertEqual(listing(self.tmp), before)

    def test_pattern_keeps_paths_as_typed_and_sorts_by_code_point(self):
        batch = self.tmp / "batch"
        batch.mkdir()
        for name in ("Report 2.docx", "Report 10.docx", "Report 3.docm"):
            write_report(batch / name, good_report_body())
        for name in ("Broken 2.docx", "Broken 10.docx"):
            (batch / name).write_bytes(NOT_A_PACKAGE)
        (batch / "~$Report 2.docx").write_bytes(OWNER_FILE)
        results = self.tmp / "res.d"
        # The errors CSV's path: the --out path, its last extension (if any) replaced.
        # The record of rows goes beside it the same way.
        for out, errors, record in (
                ("./res.d//found.csv", "./res.d//found_errors.csv", "found_rows.csv"),
                ("res.d/found.v1.csv", "res.d/found.v1_errors.csv", "found.v1_rows.csv"),
                ("res.d/found", "res.d/found_errors.csv", "found_rows.csv"),
                ("res.d/.labels", "res.d/.labels_errors.csv", ".labels_rows.csv")):
            with self.subTest(out=out):
                shutil.rmtree(results, ignore_errors=True)
                results.mkdir()
                result = self.cli("discover", "./batch/*.docx", "--out", out)

                # Quarry Lane's report alone has 13 boiler labels, 10 summary and 9 operator.
                self.assert_ran(result, [
                    "Parsing 4 file(s)...",
                    f"32 unique labels across 4 file(s) -> {out}",
                    f"2 file(s) failed to parse -> {errors}",
                ])
                self.assert_errors_csv(self.tmp / errors, ["Broken 10.docx", "Broken 2.docx"])
                lines = csv_text((self.tmp / out).read_bytes()).split("\n")
                for line in ("Boilers,Source File,2,2,Report 10.docx,",
                             "Executive Summary,Source File,2,4,Report 10.docx,",
                             "Operators,Source File,2,4,Report 10.docx,"):
                    self.assertIn(line, lines)
                self.assertEqual(listing(results),
                                 sorted([os.path.basename(out), os.path.basename(errors), record]))

    def test_usage_errors_print_usage_and_reason_and_write_nothing(self):
        usage_errors = (
            ([], "quillmere-cli", "the following arguments are required: command"),
            (["frob"], "quillmere-cli", "argument command: invalid choice: 'frob'"),
            (["discover", "reports", "--bogus"], "quillmere-cli( discover)?",
             "unrecognized arguments: --bogus"),
            (["discover"], "quillmere-cli( discover)?",
             "the following arguments are required: input"),
            (["discover", "reports", "--out"], "quillmere-cli( discover)?",
             "argument --out: expected one argument"),
        )
        for args, program, reason in usage_errors:
            with self.subTest(args=args):
                before = listing(self.tmp)
                result = self.cli(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith("Usage: quillmere-cli "), lines[0])
                self.assertRegex(lines[1], f"^{program}: error: {re.escape(reason)}")
                if args != ["frob"]:  # that one goes on with the list of choices
                    self.assertRegex(lines[1], re.escape(reason) + "$")
                self.assertEqual(listing(self.tmp), before)

    def test_help_goes_to_standard_output(self):
        helps = (
            (["--help"], ["Boiler Safety Report batch pipeline", "discover",
                          "scan a folder and list every label seen, with counts"]),
            (["discover", "--help"], ["Usage: quillmere-cli discover",
                                      "folder of .docx files, or a glob pattern",
                                      "CSV output path (default: discovery.csv)"]),
            (["discover", "reports", "--help"], ["folder of .docx files, or a glob pattern"]),
        )
        for args, texts in helps:
            with self.subTest(args=args):
                before = listing(self.tmp)
                result = self.cli(*args)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                for text in texts:
                    self.assertIn(text, result.stdout.decode())
                self.assertEqual(listing(self.tmp), before)

    def test_output_that_cannot_be_written_fails_and_leaves_the_path_as_it_was(self):
        (self.tmp / "taken").mkdir()
        (self.tmp / "taken" / "keep.txt").write_text("still here\n")
        (self.tmp / "out").mkdir()
        (self.tmp / "out" / "labels_errors.csv").mkdir()
        (self.tmp / "out" / "labels_errors.csv" / "keep.txt").write_text("still here\n")
        # --out, the path the failure must name, and what the run may add to the listing.
        cases = (("missing/labels.csv", "missing/labels.csv", []),
                 ("taken", "taken", []),
                 ("out/labels.csv", "out/labels_errors.csv",
                  ["out/labels.csv", "out/labels_rows.csv"]))
        for out, failed, written in cases:
            with self.subTest(out=out):
                before = listing(self.tmp)
                result = self.cli("discover", "reports", "--out", out)
                self.assertEqual(result.returncode, 1)
                stderr = console_text(result.stderr)
                self.assertRegex(stderr, r"\AOSError: [^\n]*\n\Z")
                self.assertIn(failed, stderr)
                self.assertNotIn("failed to parse", result.stdout.decode())
                self.assertEqual(listing(self.tmp), sorted(before + written),
                                 "something left over, or something gone")
        self.assertFalse((self.tmp / "missing").exists())
        for folder in ("taken", "out/labels_errors.csv"):
            self.assertEqual((self.tmp / folder / "keep.txt").read_text(), "still here\n")

    def test_discoveries_into_one_folder_at_once_each_write_their_files(self):
        # People who share an output folder run at the same time; on Windows their
        # temporaries share one hidden folder, which the last one out takes away.
        out = self.tmp / "out"
        out.mkdir()
        names = [f"labels_{n}" for n in range(16)]

        def discover_again_and_again(name):
            for _ in range(12):
                result = self.cli("discover", "reports", "--out", f"out/{name}.csv")
                if result.returncode != 0:
                    return f"status {result.returncode}: {console_text(result.stderr)}"
            return "ran"

        with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
            outcomes = dict(zip(names, pool.map(discover_again_and_again, names)))
        failed = [f"{name}: {outcome}" for name, outcome in outcomes.items() if outcome != "ran"]
        self.assertFalse(failed, "\n".join(failed))
        self.assertEqual(listing(out), sorted(
            [f"{name}{suffix}.csv" for name in names for suffix in ("", "_errors", "_rows")]),
            "temporary files left over, or a file missing")
        for name in names:
            self.assertEqual(csv_text((out / f"{name}.csv").read_bytes()), EXPECTED_DISCOVERY)


def main():
    global CLI
    if len(sys.argv) != 2:
        sys.exit("usage: test_cli_discover.py PATH_OF_QUILLMERE_CLI")
    CLI = os.path.abspath(sys.argv[1])
    if not os.access(CLI, os.X_OK):
        sys.exit(f"test_cli_discover.py: not an executable: {CLI}")
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
