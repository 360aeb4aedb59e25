#!/usr/bin/python3
"""End-to-end test of quillmere-convert.

    /usr/bin/python3 tests/e2e/test_convert.py build/bin/quillmere-convert

Writes its reports with Python's own zipfile module, so that the converter is checked
against documents that none of our C++ code produced, runs the binary on them and reads
the workbook back with openpyxl.
"""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape

import openpyxl

CONVERTER = None  # the binary under test, from the command line

SHEETS = ["Boilers", "Operators", "Executive Summary", "Errors"]

# --- a small report, written as Word writes it ----------------------------------------

W_MAIN = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
NAMESPACES = (
    f'xmlns:w="{W_MAIN}" '
    'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
    'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
    'mc:Ignorable="w14"'
)

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" '
    'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    '<Override PartName="/word/styles.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
    "</Types>"
)

PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/officeDocument" Target="word/document.xml"/>'
    "</Relationships>"
)

DOCUMENT_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/styles" Target="styles.xml"/>'
    "</Relationships>"
)

STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    f"<w:styles {NAMESPACES}>"
    '<w:style w:type="paragraph" w:default="1" w:styleId="Normal">'
    '<w:name w:val="Normal"/></w:style>'
    '<w:style w:type="paragraph" w:styleId="Heading3">'
    '<w:name w:val="heading 3"/><w:basedOn w:val="Normal"/></w:style>'
    "</w:styles>"
)


def run_xml(text):
    """A run of `text`; each line feed becomes a <w:br/>."""
    pieces = [f'<w:t xml:space="preserve">{escape(line)}</w:t>' if line else ""
              for line in text.split("\n")]
    return "<w:r>" + "<w:br/>".join(pieces) + "</w:r>"


def paragraph(text="", style=None):
    props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f"<w:p>{props}{run_xml(text) if text else ''}</w:p>"


def checkbox_paragraph(label, checked, control_id):
    """An option as Word writes it: a checkbox content control, then the label's run."""
    state, glyph = ("1", "\u2612") if checked else ("0", "\u2610")
    return (
        "<w:p><w:sdt><w:sdtPr>"
        f'<w:id w:val="{control_id}"/>'
        "<w14:checkbox>"
        f'<w14:checked w14:val="{state}"/>'
        '<w14:checkedState w14:val="2612" w14:font="MS Gothic"/>'
        '<w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/>'
        "</w14:checkbox></w:sdtPr><w:sdtContent><w:r>"
        '<w:rPr><w:rFonts w:ascii="MS Gothic" w:eastAsia="MS Gothic" w:hAnsi="MS Gothic"/>'
        f"</w:rPr><w:t>{glyph}</w:t></w:r></w:sdtContent></w:sdt>"
        f"{run_xml(' ' + label)}</w:p>"
    )


def cell(paragraphs_xml, span=1):
    grid_span = f'<w:gridSpan w:val="{span}"/>' if span > 1 else ""
    return (f'<w:tc><w:tcPr><w:tcW w:w="{2400 * span}" w:type="dxa"/>{grid_span}</w:tcPr>'
            f"{paragraphs_xml or '<w:p/>'}</w:tc>")


def text_cell(text, span=1):
    return cell(paragraph(text), span)


def dropdown_cell(text):
    """A whole label cell wrapped in a drop-down content control."""
    return (
        '<w:sdt><w:sdtPr><w:alias w:val="Type"/><w:id w:val="90"/><w:dropDownList>'
        f'<w:listItem w:displayText="{escape(text)}" w:value="{escape(text)}"/>'
        f"</w:dropDownList></w:sdtPr><w:sdtContent>{text_cell(text)}</w:sdtContent></w:sdt>"
    )


def table(columns, rows):
    grid = "".join(f'<w:gridCol w:w="{9600 // columns}"/>' for _ in range(columns))
    body = "".join("<w:tr>" + "".join(cells) + "</w:tr>" for cells in rows)
    return ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>'
            f"<w:tblGrid>{grid}</w:tblGrid>{body}</w:tbl>")


def good_report_body():
    title = table(1, [[text_cell(line)] for line in (
        "Quarry Lane Mills",
        "BOILER SAFETY REPORT",
        "Factory ID: F-0042",
        "Address: 3 Weir Street, Lowbridge",
        "GPS: 23.70, 90.50",
    )])
    fuel = cell(checkbox_paragraph("Gas", False, 11) + checkbox_paragraph("Oil", True, 12)
                + checkbox_paragraph("Coal", False, 13))
    boiler = table(4, [
        [text_cell("Registration No."), text_cell("QL-0007"),
         text_cell("Make"), text_cell("Brennan Thermal")],
        [text_cell("Fuel Type"), fuel, dropdown_cell("Boiler Type"), text_cell("Fire tube")],
        [text_cell("Working\nPressure (bar)"), text_cell(" 10.5 "),
         text_cell("Last Hydro Test"), text_cell("")],
        [text_cell("Remarks"), cell(paragraph("Feed pump") + paragraph("replaced"), span=3)],
    ])
    grade = cell(paragraph("Class:") + checkbox_paragraph("1st", False, 21)
                 + checkbox_paragraph("2nd", True, 22))
    operators = table(5, [
        [text_cell("Number of Certified Operators: 2")],
        [text_cell("Hana Bisht"), text_cell("Cert. No."), text_cell("OP-311"), grade],
        [text_cell("Ivo Marsh"), text_cell("Cert. No."), text_cell("OP-312"),
         text_cell("Shift: Night"), text_cell("Class: 1st")],
        [text_cell("Signature"), text_cell(""), text_cell("")],  # three cells: no operator
    ])
    summary = table(5, [
        [text_cell("Boiler Reg. No."), text_cell("Stage 1", span=2), text_cell("Stage 2", span=2)],
        [text_cell(""), text_cell("Date"), text_cell("Result"), text_cell("Date"),
         text_cell("Result")],
        [text_cell("QL-0007"), text_cell("2024-03-04"), text_cell("Leak"),
         text_cell("2024-03-20"), text_cell("Pass")],
        [text_cell(""), text_cell(""), text_cell(""), text_cell("2024-03-28"),
         text_cell("Pass after repair")],
        [text_cell("QL-0008"), text_cell("2024-03-05"),
         text_cell("Removed from service", span=3)],
    ])
    return (title
            + paragraph("Periodic inspection, March 2024.")
            + paragraph("Operator Information", "Heading3")
            + operators
            + paragraph("Boiler 1", "Heading3")
            + boiler
            + paragraph("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3")
            + summary
            + paragraph("End of report."))


def write_report(path, body_xml):
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                f"<w:document {NAMESPACES}><w:body>{body_xml}"
                '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>'
                "</w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", PACKAGE_RELS)
        package.writestr("word/_rels/document.xml.rels", DOCUMENT_RELS)
        package.writestr("word/document.xml", document)
        package.writestr("word/styles.xml", STYLES)


# What the converter must make of the good report: the metadata columns, "Boiler #", then
# the table's labels in table order (the label broken over two lines folded into one line,
# the checkbox cell as its checked option, the empty value as an empty cell).
BOILER_HEADER = (
    "Factory Name", "Factory ID", "Address", "GPS Coordinates", "Source File", "Boiler #",
    "Registration No.", "Make", "Fuel Type", "Boiler Type", "Working Pressure (bar)",
    "Last Hydro Test", "Remarks",
)
BOILER_ROW = (
    "Quarry Lane Mills", "F-0042", "3 Weir Street, Lowbridge", "23.70, 90.50",
    "quarry_lane.docx", "Boiler 1",
    "QL-0007", "Brennan Thermal", "Oil", "Fire tube", "10.5",
    None, "Feed pump\nreplaced",
)

METADATA = BOILER_ROW[:5]
OPERATOR_HEADER = BOILER_HEADER[:5] + (
    "Number of Certified Operators", "Operator", "Certificate Number", "Class / Grade")
OPERATOR_ROWS = [
    METADATA + ("2", "Hana Bisht", "OP-311", "2nd"),
    METADATA + ("2", "Ivo Marsh", "OP-312", "Class: 1st"),
]
# The continuation row folds into the first boiler; the merged cell of the second writes
# only its first column.
SUMMARY_HEADER = BOILER_HEADER[:5] + (
    "Boiler Reg. No.", "Stage 1 Date", "Stage 1 Result", "Stage 2 Date", "Stage 2 Result")
SUMMARY_ROWS = [
    METADATA + ("QL-0007", "2024-03-04", "Leak", "2024-03-20; 2024-03-28",
                "Pass; Pass after repair"),
    METADATA + ("QL-0008", "2024-03-05", "Removed from service", None, None),
]


def sheet_rows(workbook, name):
    """The rows of a sheet that hold any value, as tuples."""
    return [row for row in workbook[name].iter_rows(values_only=True)
            if any(value is not None for value in row)]


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


class ConvertTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quillmere-e2e-")
        self.tmp = Path(self._tmp.name)
        self.reports = self.tmp / "reports"
        self.reports.mkdir()
        write_report(self.reports / "quarry_lane.docx", good_report_body())
        (self.reports / "broken.docx").write_bytes(b"This is not a Word document.\n")
        # The owner file Word keeps beside an open document: a few bytes, no package.
        (self.reports / "~$owner.docx").write_bytes(b"\x05Maren" + b"\x00" * 9)

    def tearDown(self):
        self._tmp.cleanup()

    def convert(self, *args, cwd=None):
        return subprocess.run([CONVERTER, *args], capture_output=True, text=True,
                              timeout=120, cwd=cwd)

    def test_batch_gives_four_sheets_and_lists_unreadable_files(self):
        # Neither of these may be read: the pattern wants .docx, and a star never matches
        # a leading dot.
        (self.reports / "notes.txt").write_text("not a report\n")
        (self.reports / ".hidden.docx").write_bytes(b"not a package either")
        out_folder = self.tmp / "out"
        out_folder.mkdir()
        output = out_folder / "result.xlsx"
        output.write_bytes(b"an older file that the run replaces")

        result = self.convert(str(self.reports / "*.docx"), str(output))

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            f"Boilers: 1 rows, {len(BOILER_HEADER)} columns",
            f"Operators: 2 rows, {len(OPERATOR_HEADER)} columns",
            f"Executive Summary: 2 rows, {len(SUMMARY_HEADER)} columns",
            "Errors: 2",
        ])
        self.assertEqual(os.listdir(out_folder), ["result.xlsx"], "temporary files left over")

        workbook = openpyxl.load_workbook(output)
        self.assertEqual(workbook.sheetnames, SHEETS)

        boilers = list(workbook["Boilers"].iter_rows(values_only=True))
        self.assertEqual(len(boilers), 2)
        self.assertEqual(boilers[0], BOILER_HEADER)
        self.assertEqual(boilers[1], BOILER_ROW)

        self.assertEqual(sheet_rows(workbook, "Operators"), [OPERATOR_HEADER] + OPERATOR_ROWS)
        self.assertEqual(sheet_rows(workbook, "Executive Summary"),
                         [SUMMARY_HEADER] + SUMMARY_ROWS)

        errors = list(workbook["Errors"].iter_rows(values_only=True))
        self.assertEqual(errors[0], ("Source File", "Error"))
        self.assertEqual([row[0] for row in errors[1:]], ["broken.docx", "~$owner.docx"])
        for source, error in errors[1:]:
            self.assertIsInstance(error, str, source)
            self.assertTrue(error.startswith("BadZipFile: "), f"{source}: {error!r}")
            self.assertGreater(len(error), len("BadZipFile: "), f"{source}: no message")

    def test_missing_arguments_print_usage_and_write_nothing(self):
        for args in ([], [str(self.reports / "*.docx")]):
            with self.subTest(args=args):
                before = listing(self.tmp)
                result = self.convert(*args, cwd=self.tmp)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("usage", result.stderr.lower())
                self.assertEqual(result.stdout, "")
                self.assertEqual(listing(self.tmp), before)

    def test_output_in_missing_folder_fails_before_printing(self):
        output = self.tmp / "no such folder" / "result.xlsx"

        result = self.convert(str(self.reports / "*.docx"), str(output))

        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertIn(str(output), result.stderr)
        self.assertFalse(output.parent.exists())

    def test_output_that_cannot_be_replaced_is_left_intact(self):
        # A folder stands where the workbook should go: the final rename must fail.
        output = self.tmp / "result.xlsx"
        output.mkdir()
        (output / "keep.txt").write_text("still here\n")
        before = listing(self.tmp)

        result = self.convert(str(self.reports / "*.docx"), str(output))

        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertIn(str(output), result.stderr)
        self.assertTrue(output.is_dir())
        self.assertEqual((output / "keep.txt").read_text(), "still here\n")
        self.assertEqual(listing(self.tmp), before, "temporary files left over")


def main():
    global CONVERTER
    if len(sys.argv) != 2:
        sys.exit("usage: test_convert.py PATH_OF_QUILLMERE_CONVERT")
    CONVERTER = os.path.abspath(sys.argv[1])
    if not os.access(CONVERTER, os.X_OK):
        sys.exit(f"test_convert.py: not an executable: {CONVERTER}")
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
