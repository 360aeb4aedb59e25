#!/usr/bin/python3
"""End-to-end test of hostile inputs: reports and masters made to exhaust memory or time, to
read a local file or the network, or to write outside the output folder.

    /usr/bin/python3 tests/e2e/test_hostile_inputs.py build/bin/quillmere-cli

Every hostile package is built here with Python's own zipfile module (its headers rewritten
by hand where they must lie) and put in one folder with a good report. The command line
runs under limits on address space and processor time and a generous bound on the wall
clock; each hostile report must be read or give exactly one error row of the kind written
below, the good report's rows must all be there and the batch must succeed. A file holding
a secret and a socket listening on the loopback show that nothing is read from outside a
package; marker names show that no entry is ever written out.
"""

import csv
import io
import os
import re
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid
import warnings
import zipfile
import zlib
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from export_fixture import (  # noqa: E402
    NOT_A_PACKAGE, as_dicts, column, read_sheets, without_join_check)
from target import console_text, derived_path  # noqa: E402
from report_fixture import (  # noqa: E402
    DOCUMENT_RELS, NAMESPACES, PACKAGE_RELS, STYLES, cell, content_types, good_report_body,
    paragraph, table, text_cell)

CLI = None  # the binary under test, from the command line
SANITIZED = False  # whether it was built with the address sanitizer

# What one run may take. The address space bounds memory (except under the address
# sanitizer); the processor time stops a run that works without end; the wall clock stops
# one that waits. None of them is a measure of speed: a run takes a few seconds. The limits
# bind a Windows build too, as Wine runs it in the limited process: Wine reserves much of
# its address space at start (it does not start under 1.5 GiB) but runs under this one.
ADDRESS_SPACE = 2 << 30
CPU_SECONDS = 120
HANG_BOUND = 300

# Outcomes of a report: read with exactly the good report's rows (under its own name), or
# read with these numbers of rows per sheet, or one error row of this kind.
SAME_AS_GOOD = "same rows as the good report"

GOOD = "good.docx"
GOOD_BOILERS = 1  # the good report (report_fixture.good_report_body) has one boiler


# -- packages ---------------------------------------------------------------------------

def package(parts):
    """The bytes of a ZIP archive of `parts`, (name, text or bytes) in order; a name may come
    twice."""
    out = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of a repeated name, and writes it
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in parts:
                archive.writestr(name, data)
    return out.getvalue()


def declare_size(data, name, size):
    """`data`, a ZIP archive, with entry `name` declaring `size` inflated bytes in both its
    local and its central header."""
    data = bytearray(data)
    end = len(data) - 22  # the end of central directory record, without a comment
    assert data[end:end + 4] == b"PK\x05\x06"
    entries, = struct.unpack_from("<H", data, end + 10)
    at, = struct.unpack_from("<I", data, end + 16)
    found = False
    for _ in range(entries):
        assert data[at:at + 4] == b"PK\x01\x02"
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        if data[at + 46:at + 46 + name_length] == name.encode():
            assert data[local:local + 4] == b"PK\x03\x04"
            struct.pack_into("<I", data, at + 24, size)
            struct.pack_into("<I", data, local + 22, size)
            found = True
        at += 46 + name_length + extra_length + comment_length
    assert found, name
    return bytes(data)


def document(body, doctype=""):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' + doctype
            + f"<w:document {NAMESPACES}><w:body>{body}</w:body></w:document>")


def report_parts(main=None, replace=None):
    """The parts of a report, (name, text) in order: its main part is `main` (the good
    report's by default), and `replace` maps other part names to their own texts."""
    parts = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": PACKAGE_RELS,
        "word/_rels/document.xml.rels": DOCUMENT_RELS,
        "word/document.xml": main or document(good_report_body()),
        "word/styles.xml": STYLES,
    }
    assert set(replace or {}) <= set(parts), replace
    parts.update(replace or {})
    return list(parts.items())


def prolog(xml, doctype):
    """`xml` with `doctype` after its XML declaration."""
    declaration_end = xml.index("?>") + 2
    return xml[:declaration_end] + doctype + xml[declaration_end:]


def boiler(*pairs):
    """The main part of a report of one boiler table; `pairs` are (label, the XML of the
    value cell's paragraphs)."""
    return document(paragraph("Boiler 1", "Heading3")
                    + table(2, [[text_cell(label), cell(value)] for label, value in pairs]))


def nested(depth):
    return "<w:customXml>" * depth + "</w:customXml>" * depth


def billion_laughs(root):
    entities = '<!ENTITY a0 "lollollollollollollollollollol">' + "".join(
        f'<!ENTITY a{n} "{("&a%d;" % (n - 1)) * 10}">' for n in range(1, 10))
    return f"<!DOCTYPE {root} [{entities}]>", "&a9;"


class Outside:
    """What the hostile packages point at: a local file holding a secret, a port on the
    loopback that listens and counts connections, and names for entries that climb out."""

    def __init__(self, folder):
        self.secret = f"quillmere-secret-{uuid.uuid4().hex}"
        self.secret_path = Path(folder).resolve() / "secret.txt"
        self.secret_path.write_text(self.secret + "\n")
        self.escape = f"quillmere-escaped-{uuid.uuid4().hex}"
        self.connections = []
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(16)
        self._socket.settimeout(0.1)
        self.port = self._socket.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        # Each connection is counted and closed at once, so that a program that connects
        # fails fast instead of waiting for an answer; once stopped, the loop ends only when
        # no connection is waiting.
        while True:
            try:
                connection, peer = self._socket.accept()
            except socket.timeout:
                if self._stop.is_set():
                    return
                continue
            self.connections.append(peer)
            connection.close()

    def close(self):
        """Stops listening, once every connection that arrived is counted."""
        if not self._stop.is_set():
            self._stop.set()
            self._thread.join()
            self._socket.close()

    @property
    def secret_uri(self):
        return self.secret_path.as_uri()

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def escaping_names(self):
        """Entry names that would land outside any folder they were extracted to."""
        return [f"../../{self.escape}", f"/tmp/{self.escape}", f"..\\..\\{self.escape}"]

    def escaped_paths(self, *folders):
        """Where those entries would land, extracted to any of `folders`."""
        paths = [Path("/tmp") / self.escape]
        for folder in folders:
            paths += [Path(folder) / self.escape, Path(folder).parent / self.escape,
                      Path(folder).parent.parent / self.escape]
        return paths


# -- the hostile reports ----------------------------------------------------------------

def hostile_reports(outside):
    """File name (bytes: any name Linux allows), package bytes and expected outcome of each
    report of the batch."""
    good = package(report_parts())
    good_main = document(good_report_body())
    # Blank padding: 100 MB that deflate shrinks about a thousand times.
    bomb = package(report_parts(document(" " * (100 << 20))))
    doctype, laughs = billion_laughs("w:document")
    # Were the inclusion made, the included text would be the boiler's make.
    xinclude = ('<w:p><w:r><w:t><xi:include xmlns:xi="http://www.w3.org/2001/XInclude" '
                'href="{}" parse="text"/></w:t></w:r></w:p>')
    operators = table(4, [[text_cell("Number of Certified Operators: 100000")]] + [
        [text_cell(f"Operator {n}"), text_cell("Cert. No."), text_cell(f"OP-{n}"),
         text_cell("Class: 1st")] for n in range(100_000)])
    labels = table(4, [
        [text_cell(f"Label {n}"), text_cell("v"), text_cell(f"Other {n}"), text_cell("v")]
        for n in range(100_000)])
    hyperlink = DOCUMENT_RELS.replace(
        "</Relationships>",
        '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        f'relationships/hyperlink" Target="{outside.url("link")}" TargetMode="External"/>'
        "</Relationships>")
    to_secret = PACKAGE_RELS.replace('Target="word/document.xml"',
                                     f'Target="../../../../../..{outside.secret_path}"')
    return [
        (GOOD.encode(), good, SAME_AS_GOOD),
        # Memory: parts that inflate past the limits, whatever their headers say.
        (b"zip_bomb.docx", bomb, "PartTooLarge"),
        (b"zip_bomb_declared_small.docx", declare_size(bomb, "word/document.xml", 1000),
         "PartTooLarge"),
        (b"declared_4GB.docx", declare_size(good, "word/document.xml", 0xFFFF_FFFE),
         "PartTooLarge"),
        (b"declared_smaller.docx", declare_size(good, "word/document.xml", 100), SAME_AS_GOOD),
        (b"declared_larger.docx",
         declare_size(good, "word/document.xml", len(good_main.encode()) + 1_000_000),
         SAME_AS_GOOD),
        (b"billion_laughs.docx",
         package(report_parts(document(f"<w:p><w:r><w:t>{laughs}</w:t></w:r></w:p>", doctype))),
         "XMLSyntaxError"),
        # A local file, through an entity, a parameter entity, an inclusion, a relationship.
        (b"external_entity.docx",
         package(report_parts(prolog(
             boiler(("Make", "<w:p><w:r><w:t>&s;</w:t></w:r></w:p>")),
             f'<!DOCTYPE w:document [<!ENTITY s SYSTEM "{outside.secret_uri}">]>'))),
         "XMLSyntaxError"),
        (b"external_parameter_entity.docx",
         package(report_parts(document(
             good_report_body(),
             f'<!DOCTYPE w:document [<!ENTITY % s SYSTEM "{outside.secret_uri}"> %s;]>'))),
         "XMLSyntaxError"),
        (b"xinclude_local.docx",
         package(report_parts(boiler(("Make", xinclude.format(outside.secret_uri))))),
         {"Boilers": 1}),
        (b"relationship_to_local_file.docx",
         package(report_parts(replace={"_rels/.rels": to_secret})), "PackageNotFound"),
        # The network, from every part the reader parses.
        (b"remote_dtd.docx",
         package(report_parts(document(
             "<w:p><w:r><w:t>&r;</w:t></w:r></w:p>",
             f'<!DOCTYPE w:document SYSTEM "{outside.url("report.dtd")}" '
             f'[<!ENTITY r SYSTEM "{outside.url("entity")}">]>'))),
         "XMLSyntaxError"),
        (b"remote_dtd_in_relationships.docx",
         package(report_parts(replace={"_rels/.rels": prolog(
             PACKAGE_RELS, f'<!DOCTYPE Relationships SYSTEM "{outside.url("rels.dtd")}">')})),
         "XMLSyntaxError"),
        (b"remote_dtd_in_styles.docx",
         package(report_parts(replace={"word/styles.xml": prolog(
             STYLES, f'<!DOCTYPE w:styles SYSTEM "{outside.url("styles.dtd")}">')})),
         "XMLSyntaxError"),
        (b"xinclude_remote.docx",
         package(report_parts(boiler(("Make", xinclude.format(outside.url("include")))))),
         {"Boilers": 1}),
        (b"external_hyperlink.docx",
         package(report_parts(replace={"word/_rels/document.xml.rels": hyperlink})),
         SAME_AS_GOOD),
        # Depth and size.
        (b"nested_100000.docx", package(report_parts(document(nested(100_000)))),
         "XMLSyntaxError"),
        (b"operators_100000.docx",
         package(report_parts(document(paragraph("Operator Information", "Heading3")
                                       + operators))),
         {"Operators": 100_000}),
        (b"labels_200000.docx",
         package(report_parts(document(paragraph("Boiler 1", "Heading3") + labels))),
         "TableFormatError"),
        (b"value_too_long.docx",
         package(report_parts(boiler(("Remarks", paragraph("x" * 40_000))))), "ValueError"),
        (b"long_heading.docx",
         package(report_parts(document(
             paragraph("EXECUTIVE SUMMARY " + "x" * 40_000, "Heading3")
             + table(1, [[text_cell("Boiler Reg. No.")]])))),
         "TableFormatError"),
        # Entries: a repeated name (the first counts) and names that climb out.
        (b"duplicate_entries.docx",
         package(report_parts() + [("word/document.xml", boiler(
             ("Make", paragraph("Smuggled Make"))))]),
         SAME_AS_GOOD),
        (b"path_traversal.docx",
         package(report_parts() + [(name, "written") for name in outside.escaping_names()]),
         SAME_AS_GOOD),
        # Names that are not UTF-8.
        (b"caf\xe9 report.docx", good, SAME_AS_GOOD),
        (b"\xff\xfe broken.docx", NOT_A_PACKAGE, "BadZipFile"),
    ]


def shown(name):
    """A file name (bytes) as the outputs show it: each byte that is not UTF-8 as U+FFFD."""
    return name.decode("utf-8", "replace")


def write_batch(folder, reports):
    folder.mkdir()
    for name, data, _ in reports:
        (folder / os.fsdecode(name)).write_bytes(data)


# -- running ----------------------------------------------------------------------------

def limits():
    """Run in the child before the program starts: only system calls, nothing to lock."""
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS + 10))


def run_limited(*args, cwd):
    result = subprocess.run([CLI, *args], capture_output=True, cwd=cwd, timeout=HANG_BOUND,
                            preexec_fn=limits)
    if result.returncode < 0:
        raise AssertionError(f"{args[0]} was killed by signal {-result.returncode} "
                             f"(SIGXCPU is the processor time bound): {result.stderr!r}")
    return result


def every_text(paths):
    """The bytes of every file under `paths`, each ZIP archive's entries inflated as well
    (by their compressed data alone: a master left as it was may declare wrong sizes)."""
    for root in paths:
        for path in sorted(Path(root).rglob("*")):
            if not path.is_file():
                continue
            data = path.read_bytes()
            yield path, data
            if not zipfile.is_zipfile(path):
                continue
            with zipfile.ZipFile(path) as archive:
                entries = archive.infolist()
            for entry in entries:
                at = entry.header_offset
                name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
                start = at + 30 + name_length + extra_length
                raw = data[start:start + entry.compress_size]
                if entry.compress_type == zipfile.ZIP_DEFLATED:
                    raw = zlib.decompressobj(-15).decompress(raw)
                yield f"{path}:{entry.filename}", raw


def rows_by_source(tbl):
    """Source File -> the rows of that file, each a dict without its empty cells."""
    out = {}
    for row in as_dicts(tbl):
        out.setdefault(row["Source File"], []).append(
            {k: v for k, v in row.items() if v is not None})
    return out


def renamed(rows, name):
    return [dict(row, **{"Source File": name}) for row in rows]


# -- the reports ------------------------------------------------------------------------

class HostileReportsTest(unittest.TestCase):
    """One batch of every hostile report and a good one, discovered and exported once."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        cls.addClassCleanup(tmp.cleanup)
        cls.tmp = Path(tmp.name)
        cls.outside = Outside(cls.tmp)
        cls.addClassCleanup(cls.outside.close)
        cls.reports = hostile_reports(cls.outside)
        cls.batch = cls.tmp / "reports"
        write_batch(cls.batch, cls.reports)
        cls.batch_listing = sorted(os.listdir(cls.batch))
        (cls.tmp / "out").mkdir()
        (cls.tmp / "good").mkdir()
        (cls.tmp / "good" / GOOD).write_bytes(package(report_parts()))
        (cls.tmp / "reference").mkdir()

        cls.discover = run_limited("discover", "reports", "--out", "out/labels.csv", cwd=cls.tmp)
        cls.export = run_limited("export", "reports", "--out", "out/run.xlsx", cwd=cls.tmp)
        cls.reference = run_limited("export", "good", "--out", "reference/run.xlsx", cwd=cls.tmp)
        cls.outside.close()
        cls._sheets = {}

    def sheets(self, workbook):
        """The sheets of `workbook` (a path under the temporary folder), read once."""
        if workbook not in self._sheets:
            self._sheets[workbook] = read_sheets(self.tmp / workbook)
        return self._sheets[workbook]

    def failing(self):
        """Shown name -> error kind of each report that must fail."""
        return {shown(name): outcome for name, _, outcome in self.reports
                if isinstance(outcome, str) and outcome != SAME_AS_GOOD}

    def assert_errors(self, rows):
        """`rows`, (Source File, Error) pairs, are one per failing report, of its kind."""
        failing = self.failing()
        self.assertEqual(sorted(source for source, _ in rows), sorted(failing))
        for source, error in rows:
            self.assertTrue(error.startswith(failing[source] + ": ") and len(error) > 2 + len(
                failing[source]), f"{source}: {error!r} is not a {failing[source]} error")

    def test_each_report_is_read_or_gives_one_error_row_of_its_kind(self):
        # Discovery: exit 0, and the errors CSV lists each failing report once.
        self.assertEqual(self.discover.stderr, b"")
        self.assertEqual(self.discover.returncode, 0)
        total, failed = len(self.reports), len(self.failing())
        lines = self.discover.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertEqual(lines[0], f"Parsing {total} file(s)...")
        self.assertRegex(lines[1], f"^[0-9]+ unique labels across {total} file\\(s\\) -> "
                                   "out/labels.csv$")
        self.assertEqual(lines[2], f"{failed} file(s) failed to parse -> out/labels_errors.csv")
        errors = list(csv.reader(io.StringIO(
            (self.tmp / "out" / "labels_errors.csv").read_bytes().decode("utf-8"), newline="")))
        self.assertEqual(errors[0], ["Source File", "Error"])
        self.assert_errors([tuple(row) for row in errors[1:]])

        # Export: exit 0, and the Errors sheet of both workbooks says the same.
        self.assertEqual(without_join_check(self.export.stderr), b"")
        self.assertEqual(self.export.returncode, 0)
        self.assertIn(f"Errors: {failed} file(s) failed to parse",
                      self.export.stdout.decode().splitlines())
        for workbook in ("run.xlsx", "master_run.xlsx"):
            with self.subTest(workbook):
                sheet = self.sheets(f"out/{workbook}")["Errors"]
                self.assertEqual(sheet.columns, ("Source File", "Error"))
                self.assert_errors(sheet.rows)

    def test_every_report_read_keeps_all_its_rows(self):
        self.assertEqual(self.reference.returncode, 0, self.reference.stderr)
        reference = self.sheets("reference/master_run.xlsx")
        run = self.sheets("out/run.xlsx")
        master = self.sheets("out/master_run.xlsx")
        read = {shown(name): outcome for name, _, outcome in self.reports
                if outcome == SAME_AS_GOOD or isinstance(outcome, dict)}
        for workbook, sheets, label in ((run, ("Boilers", "Operators"), "run"),
                                        (master, ("Boilers", "Operators", "Executive Summary"),
                                         "master")):
            for sheet in sheets:
                by_source = rows_by_source(workbook[sheet])
                good_rows = rows_by_source(reference[sheet])[GOOD]
                self.assertTrue(good_rows, f"the good report has no {sheet} rows")
                self.assertEqual(set(by_source) - set(read), set(),
                                 f"{label} {sheet}: rows of a report that failed")
                for source, outcome in read.items():
                    with self.subTest(workbook=label, sheet=sheet, report=source):
                        got = by_source.get(source, [])
                        if outcome == SAME_AS_GOOD:
                            self.assertEqual(got, renamed(good_rows, source))
                        else:
                            self.assertEqual(len(got), outcome.get(sheet, 0))
        operators = rows_by_source(run["Operators"])["operators_100000.docx"]
        self.assertEqual([row["Operator"] for row in operators[::25_000]],
                         ["Operator 0", "Operator 25000", "Operator 50000", "Operator 75000"])
        self.assertEqual(operators[-1]["Certificate Number"], "OP-99999")
        # The repeated entry read is the first: the second's make is nowhere.
        self.assertNotIn("Smuggled Make", column(run["Boilers"], "Make"))

    def test_nothing_from_a_local_file_or_the_network_gets_in(self):
        secret = self.outside.secret.encode()
        files = list(every_text([self.tmp / "out"]))
        self.assertGreater(len(files), 4, "the outputs to search are missing")
        streams = [(f"the {name} of {run}", getattr(getattr(self, run), name))
                   for run in ("discover", "export") for name in ("stdout", "stderr")]
        for where, data in streams + files:
            self.assertNotIn(secret, data, f"the secret is in {where}")
        self.assertEqual(self.outside.connections, [], "a connection reached the listener")

    def test_nothing_is_written_outside_the_outputs(self):
        self.assertEqual(sorted(os.listdir(self.batch)), self.batch_listing)
        self.assertEqual(sorted(p for p in os.listdir(self.tmp / "out") if not p.endswith(".lock")),
                         ["labels.csv", "labels_errors.csv", "labels_rows.csv", "master_run.xlsx",
                          "run.xlsx"])
        for path in self.outside.escaped_paths(self.tmp, self.batch, self.tmp / "out"):
            self.assertFalse(os.path.lexists(path), f"{path} was written")

    def test_names_that_are_not_utf8_give_utf8_text_everywhere(self):
        # The first report read, in code point order, gives the discovery's samples.
        for name, shows in (("labels.csv", "caf\ufffd report.docx"),
                            ("labels_errors.csv", "\ufffd\ufffd broken.docx")):
            with self.subTest(name):
                text = (self.tmp / "out" / name).read_bytes().decode("utf-8")  # strict
                self.assertIn(shows, text)
        for workbook in ("run.xlsx", "master_run.xlsx"):
            with self.subTest(workbook):
                sheets = self.sheets(f"out/{workbook}")  # openpyxl opens it
                self.assertIn("caf\ufffd report.docx", column(sheets["Boilers"], "Source File"))
                self.assertIn("\ufffd\ufffd broken.docx", column(sheets["Errors"], "Source File"))


# -- the master -------------------------------------------------------------------------

SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
MASTER_SHEETS = ("Boilers", "Operators", "Executive Summary", "Boilers + Executive Summary",
                 "Errors")


def cell_ref(column_index, row):
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[column_index] + str(row)


def sheet_xml(rows, inside_row=""):
    """A worksheet of inline-string rows; `inside_row` goes into the first data row."""
    body = []
    for r, values in enumerate(rows, start=1):
        cells = "".join(f'<c r="{cell_ref(c, r)}" t="inlineStr"><is><t>{v}</t></is></c>'
                        for c, v in enumerate(values))
        body.append(f'<row r="{r}">{inside_row if r == 2 else ""}{cells}</row>')
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet '
            f'xmlns="{SHEET_NS}"><sheetData>{"".join(body)}</sheetData></worksheet>')


def master_parts(boilers):
    """A master as a spreadsheet application might keep it: the five sheets, Boilers holding
    `boilers` (rows of Source File and Make under a header) and Errors a header alone."""
    sheets = "".join(f'<sheet name="{name}" sheetId="{n}" r:id="rId{n}"/>'
                     for n, name in enumerate(MASTER_SHEETS, start=1))
    rels = "".join(
        f'<Relationship Id="rId{n}" Type="{REL_NS}/worksheet" Target="worksheets/sheet{n}.xml"/>'
        for n in range(1, len(MASTER_SHEETS) + 1))
    parts = [
        ("[Content_Types].xml",
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="xml" ContentType="application/xml"/></Types>'),
        ("_rels/.rels",
         f'<Relationships xmlns="{PACKAGE_REL_NS}"><Relationship Id="rId1" '
         f'Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        ("xl/workbook.xml",
         f'<workbook xmlns="{SHEET_NS}" xmlns:r="{REL_NS}"><sheets>{sheets}</sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels",
         f'<Relationships xmlns="{PACKAGE_REL_NS}">{rels}'
         f'<Relationship Id="rIdS" Type="{REL_NS}/styles" Target="styles.xml"/></Relationships>'),
        ("xl/styles.xml", f'<styleSheet xmlns="{SHEET_NS}"/>'),
    ]
    for n, name in enumerate(MASTER_SHEETS, start=1):
        rows = {"Boilers": [("Source File", "Make")] + boilers,
                "Errors": [("Source File", "Error")]}.get(name, [])
        parts.append((f"xl/worksheets/sheet{n}.xml", sheet_xml(rows)))
    return parts


def replaced(parts, name, data):
    return [(n, data if n == name else d) for n, d in parts]


def hostile_masters(outside):
    """Name, master bytes and outcome: the number of its boiler rows it is read with, or
    the kind of failure."""
    old = [("old.docx", "Old Make")]
    parts = master_parts(old)
    boilers_part = "xl/worksheets/sheet1.xml"
    real = dict(parts)[boilers_part]
    good = package(parts)
    doctype, laughs = billion_laughs("worksheet")
    bomb = real.replace("<sheetData>", "<sheetData>" + " " * (100 << 20))
    return [
        ("a good master", good, 1),
        ("a zip bomb", package(replaced(parts, boilers_part, bomb)), "WorkbookReadError"),
        ("a zip bomb that declares a small size",
         declare_size(package(replaced(parts, boilers_part, bomb)), boilers_part, 1000),
         "WorkbookReadError"),
        ("a declared size smaller than the data", declare_size(good, boilers_part, 10), 1),
        ("a declared size larger than the data",
         declare_size(good, boilers_part, len(real) + 1_000_000), 1),
        ("a billion laughs",
         package(replaced(parts, boilers_part, prolog(real, doctype).replace(
             "<t>Old Make</t>", f"<t>{laughs}</t>"))),
         "WorkbookReadError"),
        ("an external entity of a local file",
         package(replaced(parts, boilers_part, prolog(
             real, f'<!DOCTYPE worksheet [<!ENTITY s SYSTEM "{outside.secret_uri}">]>').replace(
                 "<t>Old Make</t>", "<t>&s;</t>"))),
         "WorkbookReadError"),
        ("a document type and an entity on the network",
         package(replaced(parts, boilers_part, prolog(
             real, f'<!DOCTYPE worksheet SYSTEM "{outside.url("sheet.dtd")}" '
                   f'[<!ENTITY r SYSTEM "{outside.url("entity")}">]>').replace(
                 "<t>Old Make</t>", "<t>&r;</t>"))),
         "WorkbookReadError"),
        ("elements nested 100,000 deep",
         package(replaced(parts, boilers_part, sheet_xml(
             [("Source File", "Make")] + old, "<x>" * 100_000 + "</x>" * 100_000))),
         "WorkbookReadError"),
        ("100,000 boiler rows",
         package(master_parts([(f"old-{n}.docx", f"Make {n}") for n in range(100_000)])),
         100_000),
        ("a repeated entry name",
         package(parts + [(boilers_part, sheet_xml([("Source File", "Make"),
                                                    ("smuggled.docx", "Smuggled Make")]))]),
         1),
        ("entry names that climb out",
         package(parts + [(name, "written") for name in outside.escaping_names()]), 1),
    ]


class HostileMasterTest(unittest.TestCase):
    """Exports of the good report onto each hostile master in turn: a master that can be read
    grows by the good report's rows; one that cannot fails the export and stays as it was."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)
        self.outside = Outside(self.tmp)
        self.addCleanup(self.outside.close)
        (self.tmp / "reports").mkdir()
        (self.tmp / "reports" / GOOD).write_bytes(package(report_parts()))

    def test_each_master_is_read_or_left_as_it_was(self):
        secret = self.outside.secret.encode()
        out = self.tmp / "out"
        for name, data, outcome in hostile_masters(self.outside):
            with self.subTest(name):
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                master = out / "master_run.xlsx"
                master.write_bytes(data)

                result = run_limited("export", "reports", "--out", "out/run.xlsx", cwd=self.tmp)

                for stream in (result.stdout, result.stderr):
                    self.assertNotIn(secret, stream)
                master_shown = derived_path("out", "master_run.xlsx")
                if isinstance(outcome, str):
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(outcome + ": "), lines[0])
                    self.assertIn(master_shown, lines[0])
                    self.assertEqual(master.read_bytes(), data, "the master changed")
                else:
                    # The only thing said is where the earlier master is kept, beside what
                    # the join sheet leaves out of the good report.
                    history = derived_path("out", "master_run_history", "")  # and a name
                    self.assertRegex(without_join_check(console_text(result.stderr)),
                                     rf"\Amaster '{re.escape(master_shown)}': the earlier master "
                                     rf"is kept as '{re.escape(history)}[^']+'[^\n]*\n\Z")
                    self.assertEqual(result.returncode, 0)
                    sheets = read_sheets(master)
                    sources = column(sheets["Boilers"], "Source File")
                    self.assertEqual(len(sources), outcome + GOOD_BOILERS)
                    self.assertEqual(sources[outcome:], [GOOD] * GOOD_BOILERS)
                    self.assertEqual(column(sheets["Boilers"], "Make")[0],
                                     "Make 0" if outcome == 100_000 else "Old Make")
                    self.assertNotIn("Smuggled Make", column(sheets["Boilers"], "Make"))
                    self.assertNotIn("smuggled.docx", sources)
                for where, text in every_text([out]):
                    self.assertNotIn(secret, text, f"the secret is in {where}")
                for path in self.outside.escaped_paths(self.tmp, out):
                    self.assertFalse(os.path.lexists(path), f"{path} was written")
        self.outside.close()
        self.assertEqual(self.outside.connections, [], "a connection reached the listener")


def main():
    global CLI, SANITIZED
    if len(sys.argv) != 2:
        sys.exit("usage: test_hostile_inputs.py PATH_OF_QUILLMERE_CLI")
    CLI = os.path.abspath(sys.argv[1])
    if not os.access(CLI, os.X_OK):
        sys.exit(f"test_hostile_inputs.py: not an executable: {CLI}")
    # The address sanitizer reserves terabytes of address space: no limit on it there.
    SANITIZED = bool(os.environ.get("QUILLMERE_SANITIZED")) or b"libasan.so" in Path(
        CLI).read_bytes()
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
