"""Reports, workbook reading and the export's documented rules, for the export tests.

    write_report(folder / "Ashby_Tannery.docx", ashby_report_body())
    sheets = read_sheets(folder / "master_boiler_data.xlsx")   # name -> Table
    expected = appended(sheets["Boilers"], run["Boilers"])
    join = expected_join(expected, summary)

Every workbook is read with openpyxl, a reader that shares no code with ours. The rules
written out here (appending a run to the master, joining boilers with their summary rows)
are the ones the export documents; the tests check the program against them and, on the
first batch, check them against results written out by hand.
"""

import os
import re
import subprocess
import sys
import tempfile
from collections import namedtuple
from pathlib import Path

import openpyxl

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from target import SEPARATOR, derived_path  # noqa: E402
from report_fixture import (  # noqa: E402
    good_report_body, paragraph, table, text_cell, write_report)

NOT_A_PACKAGE = b"This is not a Word document.\n"

# The sheets of the two workbooks an export writes, in workbook order.
RUN_SHEETS = ["Boilers", "Operators", "Errors"]
JOIN_SHEET = "Boilers + Executive Summary"
MASTER_SHEETS = ["Boilers", "Operators", "Executive Summary", JOIN_SHEET, "Errors"]
ACCUMULATED_SHEETS = ["Boilers", "Operators", "Executive Summary", "Errors"]

METADATA = ("Factory Name", "Factory ID", "Address", "GPS Coordinates", "Source File")
SUMMARY_SUFFIX = " (Executive Summary)"


def title_table(*lines):
    return table(1, [[text_cell(line)] for line in lines])


def ashby_report_body():
    """Ashby Tannery: three boilers under "Boiler Reg. No.", one operator, and a summary
    whose rows name AB-101 twice, AB-102 once, no AB-103 and an AB-150 without a boiler. Its
    "Remarks" column clashes with the boilers' "Remarks"."""
    boilers = ""
    for n, (number, make, remarks) in enumerate(
            (("AB-101", "Cochran", "Gauge replaced"), ("AB-102", "Thompson", ""),
             ("AB-103", "Babcock", "Idle")), start=1):
        boilers += paragraph(f"Boiler {n}", "Heading3") + table(4, [
            [text_cell("Boiler Reg. No."), text_cell(number), text_cell("Make"), text_cell(make)],
            [text_cell("Remarks"), text_cell(remarks)],
        ])
    operators = table(4, [
        [text_cell("Number of Certified Operators: 1")],
        [text_cell("Rui Okafor"), text_cell("Cert. No."), text_cell("OP-500"),
         text_cell("Class: 1st")],
    ])
    summary = table(4, [
        [text_cell("Boiler Reg. No."), text_cell("Stage 1", span=2), text_cell("Remarks")],
        [text_cell(""), text_cell("Date"), text_cell("Result"), text_cell("")],
        [text_cell("AB-101"), text_cell("2024-05-02"), text_cell("Pass"),
         text_cell("Valve reseated")],
        [text_cell("AB-102"), text_cell("2024-05-03"), text_cell("Fail"), text_cell("")],
        [text_cell("AB-101"), text_cell("2024-06-01"), text_cell("Pass"), text_cell("Retest")],
        [text_cell("AB-150"), text_cell("2024-05-04"), text_cell("Pass"), text_cell("")],
    ])
    return (title_table("Ashby Tannery", "BOILER SAFETY REPORT", "Factory ID: F-0200",
                        "Address: 9 Tan Yard, Ashby", "GPS: 24.10, 89.90")
            + boilers
            + paragraph("Operator Information", "Heading3") + operators
            + paragraph("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3") + summary)


def brook_report_body(burner_model=None):
    """Brook Mill: one boiler under "Boiler No." with the number AB-103 (which Ashby's third
    boiler has too), no operator table, and a summary naming AB-103 and AB-102 (Ashby's
    second boiler's number). With `burner_model`, the boiler has a "Burner Model" label."""
    rows = [[text_cell("Boiler No."), text_cell("AB-103"), text_cell("Make"), text_cell("Vulcan")]]
    if burner_model is not None:
        rows.append([text_cell("Burner Model"), text_cell(burner_model)])
    summary = table(3, [
        [text_cell("Boiler Reg. No."), text_cell("Stage 1", span=2)],
        [text_cell(""), text_cell("Date"), text_cell("Result")],
        [text_cell("AB-103"), text_cell("2024-07-01"), text_cell("Pass")],
        [text_cell("AB-102"), text_cell("2024-07-02"), text_cell("Pass")],
    ])
    return (title_table("Brook Mill", "BOILER SAFETY REPORT", "Factory ID: F-0311",
                        "Address: 1 Brook Row, Eldham", "GPS: 25.00, 88.75")
            + paragraph("Boiler 1", "Heading3") + table(4, rows)
            + paragraph("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3") + summary)


def write_main_batch(folder):
    """The batch most tests export, read in code point order: Ashby_Tannery.docx,
    Brook_Mill.docx, Quarry_Lane.docx, broken.docx."""
    folder.mkdir(parents=True)
    write_report(folder / "Ashby_Tannery.docx", ashby_report_body())
    write_report(folder / "Brook_Mill.docx", brook_report_body())
    write_report(folder / "Quarry_Lane.docx", good_report_body())
    (folder / "broken.docx").write_bytes(NOT_A_PACKAGE)


class MasterFolder:
    """A test's own folder with the main batch in `reports` and an empty `out`, where
    `master` is the master an export into `out` writes; removed after each test. Mixed into
    a unittest.TestCase."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        self.reports = self.tmp / "reports"
        write_main_batch(self.reports)
        self.out = self.tmp / "out"
        self.out.mkdir()
        self.master = self.out / "master_boiler_data.xlsx"

    def tearDown(self):
        self._tmp.cleanup()

    def export_with(self, cli, *extra, **kwargs):
        """`cli export reports --out out/boiler_data.xlsx EXTRA...` in the test's folder."""
        return run_cli(cli, "export", "reports", "--out", "out/boiler_data.xlsx", *extra,
                       cwd=self.tmp, **kwargs)


def write_copies(folder, copies, bodies=None):
    """`copies` reports per body in `folder` (Ashby's and Quarry Lane's by default), each
    package written once and copied. Returns `folder`."""
    folder.mkdir(parents=True)
    bodies = bodies or {"Ashby": ashby_report_body(), "Quarry": good_report_body()}
    for stem, body in bodies.items():
        first = folder / f"{stem}_000.docx"
        write_report(first, body)
        data = first.read_bytes()
        for n in range(1, copies):
            (folder / f"{stem}_{n:03d}.docx").write_bytes(data)
    return folder


# A sheet read back: its column names and its rows, each a tuple as long as the header.
Table = namedtuple("Table", "columns rows")
EMPTY = Table((), [])


def table_of(worksheet, where):
    """The sheet as a Table. An empty cell (no value, or "") reads as None; every other
    value must be text, since the export writes every cell as text. Fails when a row holds
    a value past the header's columns."""
    rows = []
    for row in worksheet.iter_rows(values_only=True):
        rows.append(tuple(None if value == "" else value for value in row))
    while rows and all(value is None for value in rows[-1]):
        rows.pop()
    if not rows:
        return EMPTY
    header = list(rows[0])
    while header and header[-1] is None:
        header.pop()
    width = len(header)
    body = []
    for number, row in enumerate(rows[1:], start=2):
        row = row + (None,) * (width - len(row))
        if any(value is not None for value in row[width:]):
            raise AssertionError(f"{where}, row {number}: a value past the header: {row}")
        body.append(row[:width])
    for number, row in enumerate([header] + body, start=1):
        for value in row:
            if value is not None and not isinstance(value, str):
                raise AssertionError(f"{where}, row {number}: {value!r} is not text")
    return Table(tuple(header), body)


def read_sheets(path):
    """The sheets of the workbook at `path`, name to Table, in workbook order."""
    with open(path, "rb") as file:  # openpyxl checks the name's extension, not a file's
        workbook = openpyxl.load_workbook(file, read_only=True)
        try:
            return {name: table_of(workbook[name], f"{os.path.basename(path)}: {name}")
                    for name in workbook.sheetnames}
        finally:
            workbook.close()


def column(tbl, name):
    index = tbl.columns.index(name)
    return [row[index] for row in tbl.rows]


def as_dicts(tbl):
    return [dict(zip(tbl.columns, row)) for row in tbl.rows]


def table_from_dicts(columns, dicts):
    columns = tuple(columns)
    for d in dicts:
        unknown = set(d) - set(columns)
        assert not unknown, f"values for unknown columns {unknown}"
    return Table(columns, [tuple(d.get(c) for c in columns) for d in dicts])


def appended(master, run):
    """The master's rows, then the run's; the master's columns, then the run's new ones."""
    columns = tuple(master.columns) + tuple(c for c in run.columns if c not in master.columns)
    return table_from_dicts(columns, as_dicts(master) + as_dicts(run))


def is_registration_like(name):
    tokens = re.findall("[a-z]+", name.lower())
    return "boiler" in tokens and any(t in tokens for t in ("reg", "no", "number"))


def _is_blank(value):
    return value is None or value.strip() in ("", "nan", "None")


def _numbers(tbl, exclude=()):
    reg = [c for c in tbl.columns if c not in exclude and is_registration_like(c)]
    if not reg:
        return None
    numbers = []
    for row in as_dicts(tbl):
        values = [row[c] for c in reg if not _is_blank(row[c])]
        numbers.append(values[0].strip() if values else None)
    return numbers


def expected_join(boilers, summary):
    """The join sheet of `boilers` and `summary` as the export documents it: each boiler row
    followed by the carried cells of every summary row with the same Source File and
    registration number, or by empty cells when none has them."""
    if not boilers.rows or not summary.rows:
        return boilers
    boiler_numbers = _numbers(boilers, exclude=("Boiler #",))
    summary_numbers = _numbers(summary)
    if boiler_numbers is None or summary_numbers is None:
        return boilers

    def keys(tbl, numbers):
        return [(source, number) if source is not None and number is not None else None
                for source, number in zip(column(tbl, "Source File"), numbers)]

    carried = [c for c in summary.columns
               if c not in METADATA and not is_registration_like(c)]
    names = list(boilers.columns)
    for name in carried:
        candidate, n = name, 1
        while candidate in names:
            candidate = name + SUMMARY_SUFFIX + ("" if n == 1 else f" {n}")
            n += 1
        names.append(candidate)

    by_key = {}
    for row, key in zip(as_dicts(summary), keys(summary, summary_numbers)):
        if key is not None:
            by_key.setdefault(key, []).append(row)
    rows = []
    for row, key in zip(boilers.rows, keys(boilers, boiler_numbers)):
        for match in by_key.get(key, [None]) if key is not None else [None]:
            rows.append(row + tuple(match[c] if match else None for c in carried))
    return Table(tuple(names), rows)


def master_name(out):
    """The master's path as the program prints it for the run workbook `out` (as typed): the
    text before the name, less the separator before it, joined with "master_" and the name
    ("out/run.xlsx" gives "out\\master_run.xlsx" on Windows; "./out//run.xlsx", whose folder
    ends with a separator still, "./out/master_run.xlsx" on both)."""
    cut = max(out.rfind("/"), out.rfind(SEPARATOR))
    if cut < 0:
        return "master_" + out
    folder, name = out[:cut], "master_" + out[cut + 1:]
    return derived_path(folder, name) if folder else SEPARATOR + name


def lock_name(master):
    folder, name = os.path.split(master)
    return os.path.join(folder, "." + name + ".lock")


def summary_lines(run, join, failed, out, total):
    """The seven lines an export prints once both workbooks are written."""
    def counts(name, tbl):
        return f"{name}: {len(tbl.rows)} rows, {len(tbl.columns)} columns"
    return [
        counts("Boilers", run["Boilers"]),
        counts("Operators", run["Operators"]),
        counts("Executive Summary", run["Executive Summary"]),
        counts(JOIN_SHEET, join),
        f"Errors: {failed} file(s) failed to parse",
        f"-> {out}",
        f"-> {master_name(out)} (master file - now {total} boiler rows accumulated across all runs)",
    ]


# The join check's notes: what the master's join sheet leaves out of a run, or repeats.
# The batches of these tests mean some summary rows to match no boiler; a test of something
# else sets these notes apart (the join check's own tests read them exactly).
JOIN_CHECK_NOTE = re.compile(
    r"master '[^']*': ([0-9]+ boiler\(s\) of this run found no row in their report's "
    r"executive summary|[0-9]+ executive summary row\(s\) of this run match no boiler|"
    r"the sheet \"Boilers \+ Executive Summary\" holds|"
    r"a registration number typed differently)")


def without_join_check(stderr):
    """Standard error (text or bytes) without the join check's notes."""
    if isinstance(stderr, bytes):
        return without_join_check(stderr.decode("utf-8", "replace")).encode("utf-8")
    return "".join(line for line in stderr.splitlines(True) if not JOIN_CHECK_NOTE.match(line))


def run_cli(cli, *args, cwd, timeout=300, **kwargs):
    return subprocess.run([cli, *args], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout, **kwargs)
