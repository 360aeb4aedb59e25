#!/usr/bin/python3
"""The discovery CSV's trip through LibreOffice Calc: open, fill in `canonical`, save as CSV,
export with it, discover again.

    /usr/bin/python3 tests/e2e/test_libreoffice_round_trip.py build/bin/quillmere-cli

Calc's import is driven as a user's dialog leaves it (comma, semicolon and tab ticked), with
the character set chosen in the dialog; the file is saved with semicolons, as in a locale
whose decimal separator is a comma, or with commas. Skipped (exit status 77) where soffice
or python3-uno is missing.
"""

import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import libreoffice  # noqa: E402
from target import derived_path  # noqa: E402
from report_fixture import SPREADSHEET_TRAPS, spreadsheet_traps_report_body, write_report  # noqa: E402

CLI = None  # the binary under test, from the command line
SKIPPED = 77
SOURCE = Path(__file__).resolve().parents[2]
SAMPLES = SOURCE / "examples" / "reports"
EXAMPLE_MAPPING = SOURCE / "examples" / "mapping.csv"

# What the user types for the trap labels, and how Calc shows each label: those that begin
# with a formula character behind the apostrophe that keeps them text.
TRAP_NAMES = {
    "=2+3": "Sum Label",
    "+1 Spare Valve": "Spare Valve",
    "-Trim": "Trim",
    "@Site": "Site",
    "Fuel; Backup": "Backup Fuel",
    "Inspector\u2019s Remarks": "Remarks",
}


def shown_in_calc(label):
    return "'" + label if label[0] in "=+-@" else label


def canonical_names(path):
    """(sheet, label) -> canonical of a comma-separated discovery CSV."""
    with open(path, encoding="utf-8", newline="") as f:
        return {(r["sheet"], r["label"]): r["canonical"] for r in csv.DictReader(f)
                if r["canonical"]}


def fill_canonical(sheet, names):
    """Types each name into the `canonical` cell of the row whose sheet and label Calc shows
    as the key; gives how many it typed."""
    rows = sheet.rows()
    header = rows[0]
    at = {name: header.index(name) for name in ("sheet", "label", "canonical")}
    typed = 0
    for r, row in enumerate(rows[1:], start=1):
        name = names.get((row[at["sheet"]], row[at["label"]]))
        if name is not None:
            sheet.set(r, at["canonical"], name)
            typed += 1
    return typed


class LibreOfficeRoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.calc = libreoffice.Calc().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.calc.__exit__(None, None, None)

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)

    def tearDown(self):
        self._tmp.cleanup()

    def cli(self, *args):
        return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=300,
                              cwd=self.tmp)

    def discover(self, reports, out, *more):
        result = self.cli("discover", str(reports), "--out", str(out), *more)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def export(self, reports, out, mapping):
        result = self.cli("export", str(reports), "--out", str(out), "--mapping", str(mapping))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def traps_folder(self):
        folder = self.tmp / "traps"
        folder.mkdir()
        write_report(folder / "Trap_Mill.docx", spreadsheet_traps_report_body())
        return folder

    def test_samples_saved_with_semicolons_map_every_label_and_survive_rediscovery(self):
        (self.tmp / "work").mkdir()
        (self.tmp / "reference").mkdir()
        csv_path = self.tmp / "work" / "discovery.csv"
        self.discover(SAMPLES, csv_path)
        wanted = canonical_names(EXAMPLE_MAPPING)

        sheet = self.calc.open_csv(csv_path, separators=",;\t")
        self.assertEqual(sheet.used_size(), (53, 6), "a field split into the next columns")
        self.assertEqual(fill_canonical(sheet, wanted), len(wanted))
        sheet.save_csv(csv_path, separator=";")
        sheet.close()
        saved = csv_path.read_bytes()
        self.assertTrue(saved.startswith(b'"sheet";"label";'), saved[:60])

        exported = self.export(SAMPLES, "work/boiler_data.xlsx", csv_path)
        reference = self.export(SAMPLES, "reference/boiler_data.xlsx", EXAMPLE_MAPPING)
        # The same lines but for the folder: as typed for the run workbook, joined by the
        # program for the master.
        self.assertEqual(exported.stdout.replace("work/", "reference/").replace(
            derived_path("work", ""), derived_path("reference", "")), reference.stdout)
        self.assertIn("Boilers: 14 rows, 17 columns\n", exported.stdout)
        self.assertEqual(exported.stderr,
                         f"mapping '{csv_path}': {len(wanted)} label(s) of this batch renamed\n")

        again = self.discover(SAMPLES, csv_path)
        self.assertEqual(again.stderr, (
            f"discovery: {len(wanted)} canonical name(s) carried over from the earlier "
            f"'{csv_path}', which is kept as '{csv_path.with_name('discovery_backup.csv')}'; "
            "0 label(s) are new since that file, their canonical empty\n"))
        self.assertEqual(canonical_names(csv_path), wanted)
        self.assertEqual(csv_path.with_name("discovery_backup.csv").read_bytes(), saved)

    def test_suggested_names_and_their_reasons_survive_a_save_with_semicolons(self):
        (self.tmp / "work").mkdir()
        csv_path = self.tmp / "work" / "discovery.csv"
        self.discover(SAMPLES, csv_path, "--suggest")
        # Calc reads sample values such as "8.0" as numbers and saves them as "8"; the
        # columns that the mapping and the user read must come back as they were.
        def read(delimiter):
            with open(csv_path, encoding="utf-8", newline="") as f:
                return [(r[0], r[1], r[5], r[6]) for r in csv.reader(f, delimiter=delimiter)]

        written = read(",")

        sheet = self.calc.open_csv(csv_path, separators=",;\t")
        self.assertEqual(sheet.used_size(), (53, 7), "a reason split into the next columns")
        sheet.save_csv(csv_path, separator=";")
        sheet.close()
        self.assertEqual(read(";"), written)
        self.assertIn(("Boilers", "Registration No.", "Boiler Reg. No.",
                       "abbreviation: Reg. = Registration; extra word: Boiler"), written)

        exported = self.export(SAMPLES, "work/boiler_data.xlsx", csv_path)
        self.assertIn("Boilers: 14 rows, 17 columns\n", exported.stdout)
        self.assertEqual(exported.stderr,
                         f"mapping '{csv_path}': 15 label(s) of this batch renamed\n")

    def test_labels_that_look_like_formulas_or_hold_separators_stay_as_written(self):
        traps = self.traps_folder()
        csv_path = self.tmp / "discovery.csv"
        self.discover(traps, csv_path)

        sheet = self.calc.open_csv(csv_path, separators=",;\t")
        rows = sheet.rows()
        self.assertEqual(sheet.used_size(), (len(rows), 6), "a field split into the next columns")
        self.assertFalse([(r, c) for r in range(len(rows)) for c in range(6)
                          if sheet.kind(r, c) == libreoffice.FORMULA], "a formula was evaluated")
        shown = {row[1] for row in rows}
        for label, _ in SPREADSHEET_TRAPS:
            self.assertIn(shown_in_calc(label), shown)
        names = {("Boilers", shown_in_calc(label)): name for label, name in TRAP_NAMES.items()}
        self.assertEqual(fill_canonical(sheet, names), len(names))
        sheet.save_csv(csv_path, separator=",")
        sheet.close()

        result = self.export(traps, "boiler_data.xlsx", csv_path)
        self.assertEqual(result.stderr,
                         f"mapping '{csv_path}': {len(names)} label(s) of this batch renamed\n")
        self.assertIn("Boilers: 1 rows, 11 columns\n", result.stdout)
        import openpyxl
        header = [c.value for c in next(openpyxl.load_workbook(
            self.tmp / "boiler_data.xlsx")["Boilers"].iter_rows(max_row=1))]
        for label, name in TRAP_NAMES.items():
            self.assertIn(name, header)
            self.assertNotIn(label, header)

    def test_a_file_opened_as_windows_1252_still_maps_and_is_carried(self):
        traps = self.traps_folder()
        csv_path = self.tmp / "discovery.csv"
        self.discover(traps, csv_path)
        garbled = "Inspector\u2019s Remarks".encode("utf-8").decode("cp1252")

        sheet = self.calc.open_csv(csv_path, separators=",;\t", charset=libreoffice.WINDOWS_1252)
        self.assertEqual(fill_canonical(sheet, {("Boilers", garbled): "Remarks"}), 1,
                         "Calc did not show the label garbled")
        sheet.save_csv(csv_path, separator=",", charset=libreoffice.UTF_8)
        sheet.close()
        line = next(n for n, text in enumerate(
            csv_path.read_text(encoding="utf-8").splitlines(), start=1) if garbled in text)

        result = self.export(traps, "boiler_data.xlsx", csv_path)
        self.assertEqual(result.stderr.splitlines(), [
            f"mapping '{csv_path}': 1 label(s) of this batch renamed",
            f"mapping '{csv_path}': line {line} (Boilers) reads \"{garbled}\", which is "
            "\"Inspector\u2019s Remarks\" as a program that opened the file as Windows-1252 "
            "saved it; it renames \"Inspector\u2019s Remarks\""])

        again = self.discover(traps, csv_path)
        self.assertIn("discovery: 1 canonical name(s) carried over", again.stderr)
        self.assertEqual(canonical_names(csv_path),
                         {("Boilers", "Inspector\u2019s Remarks"): "Remarks"})


def main():
    global CLI
    if len(sys.argv) != 2:
        sys.exit("usage: test_libreoffice_round_trip.py PATH_OF_QUILLMERE_CLI")
    CLI = os.path.abspath(sys.argv[1])
    if not libreoffice.available():
        print("skipped: LibreOffice (soffice) or python3-uno is not installed")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
