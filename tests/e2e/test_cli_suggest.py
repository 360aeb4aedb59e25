#!/usr/bin/python3
"""End-to-end test of `quillmere-cli discover --suggest` on the sample reports.

    /usr/bin/python3 tests/e2e/test_cli_suggest.py build/bin/quillmere-cli

The suggestions are checked against examples/mapping.csv, which a person filled in for the
samples: the same labels merged, nothing else, and an export with the suggested file as it
was written gives the master the same columns and values as one with the example mapping.
"""

import csv
import io
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from target import console_text, csv_text, derived_path  # noqa: E402
from export_fixture import read_sheets  # noqa: E402

CLI = None  # the binary under test, from the command line
SOURCE = Path(__file__).resolve().parents[2]
SAMPLES = SOURCE / "examples" / "reports"
EXAMPLE_MAPPING = SOURCE / "examples" / "mapping.csv"


def csv_rows(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def merged_fields(rows):
    """Per sheet, the sets of two labels or more that a mapping gives one name."""
    by_name = {}
    for r in rows:
        name = r["canonical"].strip() or r["label"]
        by_name.setdefault((r["sheet"], name), set()).add(r["label"])
    # A name that is itself a label of the sheet stands for that label too.
    labels = {(r["sheet"], r["label"]) for r in rows}
    fields = set()
    for (sheet, name), members in by_name.items():
        if (sheet, name) in labels:
            members = members | {name}
        if len(members) > 1:
            fields.add((sheet, frozenset(members)))
    return fields


def without_names(sheets):
    """Each sheet's width and its rows' values, column names aside."""
    return {name: (len(t.columns), [sorted(v for v in row if v is not None) for row in t.rows])
            for name, t in sheets.items()}


class SuggestTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        (self.tmp / "out").mkdir()

    def tearDown(self):
        self._tmp.cleanup()

    def cli(self, *args):
        return subprocess.run([CLI, *args], capture_output=True, timeout=300, cwd=self.tmp)

    def discover(self, *more):
        result = self.cli("discover", str(SAMPLES), "--out", "out/discovery.csv", *more)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_suggestions_make_the_merges_of_the_example_mapping_and_no_other(self):
        result = self.discover("--suggest")
        self.assertEqual(console_text(result.stdout), (
            "Parsing 5 file(s)...\n"
            "52 unique labels across 5 file(s) -> out/discovery.csv\n"))
        stderr = console_text(result.stderr)
        self.assertIn("discovery: suggested a canonical name for 15 label(s) in 13 cluster(s);",
                      stderr)
        self.assertIn("synonym group(s) that come with the program; to add your own, save '"
                      + derived_path("out", "synonyms.csv") + "'", stderr)

        raw = (self.tmp / "out" / "discovery.csv").read_bytes()
        header = csv_text(raw).split("\n", 1)[0]
        self.assertEqual(header, "sheet,label,num_files,num_rows_with_value,sample_value,"
                                 "canonical,suggested_by")
        suggested = csv_rows(self.tmp / "out" / "discovery.csv")
        self.assertEqual(merged_fields(suggested), merged_fields(csv_rows(EXAMPLE_MAPPING)))
        for r in suggested:  # every name has its reason, and only names have one
            self.assertEqual(bool(r["canonical"]), bool(r["suggested_by"]), r)
        reasons = {(r["sheet"], r["label"]): r["suggested_by"] for r in suggested}
        self.assertEqual(reasons[("Boilers", "Manufacturer")], "synonym: Make = Manufacturer")
        self.assertEqual(reasons[("Boilers", "Type of Boiler")], "same words")

        (self.tmp / "example").mkdir()
        for out, mapping in (("out/boiler_data.xlsx", "out/discovery.csv"),
                             ("example/boiler_data.xlsx", str(EXAMPLE_MAPPING))):
            exported = self.cli("export", str(SAMPLES), "--out", out, "--mapping", mapping)
            self.assertEqual(exported.returncode, 0, exported.stderr)
        masters = [read_sheets(self.tmp / folder / "master_boiler_data.xlsx")
                   for folder in ("out", "example")]
        self.assertEqual(without_names(masters[0]), without_names(masters[1]))
        self.assertEqual(len(masters[0]["Boilers"].columns), 17)

    def test_the_users_synonyms_beside_the_csv_come_before_the_shipped_ones(self):
        (self.tmp / "out" / "synonyms.csv").write_text(
            "name;other wordings\r\nManufacturer;Make\r\n", encoding="utf-8-sig")
        result = self.discover("--suggest")
        self.assertIn("discovery: suggestions use the synonyms of '"
                      + derived_path("out", "synonyms.csv") + "' and those that come with the "
                      "program", console_text(result.stderr))
        rows = {(r["sheet"], r["label"]): r for r in csv_rows(self.tmp / "out" / "discovery.csv")}
        self.assertEqual(rows[("Boilers", "Make")]["canonical"], "Manufacturer")
        self.assertEqual(rows[("Boilers", "Make")]["suggested_by"],
                         "synonym: Manufacturer = Make")
        self.assertEqual(rows[("Boilers", "Manufacturer")]["canonical"], "")

    def test_a_synonyms_file_that_cannot_be_used_stops_before_anything_is_written(self):
        (self.tmp / "theirs.csv").write_text("Make,Manufacturer\n", encoding="utf-8")
        cases = (  # the --synonyms given, what standard error says
            ("missing.csv", "MappingFileError: synonyms file 'missing.csv': no such file\n"),
            ("theirs.csv", "MappingFileError: synonyms file 'theirs.csv': its first line must "
                           "be the header \"name,other wordings\""),
        )
        for given, said in cases:
            with self.subTest(given):
                result = self.cli("discover", str(SAMPLES), "--out", "out/discovery.csv",
                                  "--suggest", "--synonyms", given)
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, console_text(result.stderr))
                self.assertEqual(console_text(result.stdout), "")
                self.assertFalse((self.tmp / "out" / "discovery.csv").exists())
        refused = self.cli("discover", str(SAMPLES), "--synonyms", "theirs.csv")
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--synonyms requires --suggest", console_text(refused.stderr))

    def test_a_second_discovery_keeps_the_suggestions_as_the_users_names(self):
        self.discover("--suggest")
        first = csv_rows(self.tmp / "out" / "discovery.csv")
        again = self.discover("--suggest")
        self.assertIn("discovery: 15 canonical name(s) carried over", console_text(again.stderr))
        self.assertIn("suggested a canonical name for 0 label(s) in 0 cluster(s)",
                      console_text(again.stderr))
        second = csv_rows(self.tmp / "out" / "discovery.csv")
        self.assertEqual([(r["label"], r["canonical"]) for r in second],
                         [(r["label"], r["canonical"]) for r in first])


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
