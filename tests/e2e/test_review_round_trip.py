#!/usr/bin/python3
"""A discovery list saved by the review opened in LibreOffice Calc and saved back by it.

    /usr/bin/python3 tests/e2e/test_review_round_trip.py build/bin/quillmere-cli \\
        build/tests/quillmere-review-list

The list of the samples and of a report whose labels are spreadsheet traps (formula
characters, separators, a tab), with a merge saved by the review: once with commas as
discovery writes it, once with semicolons after Calc saved it so, as in a locale whose
decimal separator is a comma. Calc's import is driven as a user's dialog leaves it (comma,
semicolon and tab ticked). Skipped (exit status 77) where soffice or python3-uno is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import libreoffice  # noqa: E402
from report_fixture import spreadsheet_traps_report_body, write_report  # noqa: E402

CLI = None  # the binaries under test, from the command line
REVIEW = None
SKIPPED = 77
SOURCE = Path(__file__).resolve().parents[2]
SAMPLES = SOURCE / "examples" / "reports"
COLUMNS = ["sheet", "label", "num_files", "num_rows_with_value", "sample_value", "canonical",
           "suggested_by"]
# Two trap labels merged under a name that itself needs the formula guard and quotes.
MERGED = ("Boilers", "=Odd; name", "Fuel; Backup", "@Site")


def shown_in_calc(value):
    """A field as Calc shows it: one that begins with a formula character behind the
    apostrophe that keeps it text."""
    return "'" + value if value and value[0] in "=+-@" else value


def as_calc_keeps(row):
    """A row with its sample as Calc keeps it: Calc reads a sample that is a number as one
    ("8.0" shows as 8 and is saved back as "8"), as it does with any CSV file."""
    sample = row[4]
    try:
        number = float(sample)
    except ValueError:
        return row
    return row[:4] + [number] + row[5:]


class ReviewRoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.calc = libreoffice.Calc().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.calc.__exit__(None, None, None)

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        self.batch = self.tmp / "batch"
        shutil.copytree(SAMPLES, self.batch)
        write_report(self.batch / "Trap_Mill.docx", spreadsheet_traps_report_body())
        self.work = self.tmp / "work"
        self.work.mkdir()
        self.csv = self.work / "discovery.csv"
        result = subprocess.run([CLI, "discover", str(self.batch), "--out", str(self.csv),
                                 "--suggest"], capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.discovered = self.csv.read_bytes()

    def tearDown(self):
        self._tmp.cleanup()

    def review(self, *args):
        result = subprocess.run([REVIEW, *map(str, args)], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def rows(self, path):
        return [json.loads(line) for line in self.review(path, "rows").splitlines()]

    def test_a_saved_list_opens_in_columns_and_comes_back_unchanged(self):
        for separator in (",", ";"):
            with self.subTest(separator=separator):
                self.csv.write_bytes(self.discovered)
                if separator != ",":
                    sheet = self.calc.open_csv(self.csv, separators=",;\t")
                    sheet.save_csv(self.csv, separator=separator)
                    sheet.close()
                sheet_name, name, *labels = MERGED
                self.assertEqual(self.review(self.csv, "merge", sheet_name, name, *labels),
                                 "1\n", "both carry a value in Trap Mill's one boiler row")
                saved = self.csv.read_bytes()
                self.assertEqual(saved.splitlines()[0], separator.join(COLUMNS).encode(),
                                 "not in the form discovery writes")
                self.assertIn(f'"\'{name}"'.encode(), saved)
                reviewed = self.rows(self.csv)
                merged = [r for r in reviewed if r[0] == sheet_name and r[1] in labels]
                self.assertEqual([r[5] for r in merged], [name, name])

                sheet = self.calc.open_csv(self.csv, separators=",;\t")
                shown = sheet.rows()
                self.assertEqual(shown[0], COLUMNS)
                self.assertEqual(len(shown), len(reviewed) + 1)
                for cells, row in zip(shown[1:], reviewed):
                    expected = [row[0], shown_in_calc(row[1]), str(row[2]), str(row[3]),
                                shown_in_calc(row[4]), shown_in_calc(row[5]), row[6]]
                    self.assertEqual(as_calc_keeps(cells), as_calc_keeps(expected))
                back = self.work / "back.csv"
                sheet.save_csv(back, separator=separator)
                sheet.close()
                self.assertEqual([as_calc_keeps(r) for r in self.rows(back)],
                                 [as_calc_keeps(r) for r in reviewed])


def main():
    global CLI, REVIEW
    if len(sys.argv) != 3:
        sys.exit("usage: test_review_round_trip.py PATH_OF_QUILLMERE_CLI PATH_OF_REVIEW_LIST")
    CLI = os.path.abspath(sys.argv[1])
    REVIEW = os.path.abspath(sys.argv[2])
    if not libreoffice.available():
        print("skipped: LibreOffice (soffice) or python3-uno is not installed")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
