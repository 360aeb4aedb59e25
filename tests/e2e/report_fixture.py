"""Reports for the end-to-end tests, written as Word writes them.

The packages are built with Python's own zipfile module, so that the programs are checked
against documents that none of our C++ code produced.

    write_report(folder / "quarry_lane.docx", good_report_body())
    write_report(folder / "mill.docm", table(1, [[text_cell("Hollin Dye Works")]]),
                 main_content_type=MACRO_ENABLED_MAIN)
"""

import zipfile
from xml.sax.saxutils import escape

W_MAIN = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
NAMESPACES = (
    f'xmlns:w="{W_MAIN}" '
    'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
    'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
    'mc:Ignorable="w14"'
)

# The content type of the main part: a .docx, and a .docm (a document with macros).
DOCUMENT_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
MACRO_ENABLED_MAIN = "application/vnd.ms-word.document.macroEnabled.main+xml"


def content_types(main_content_type=DOCUMENT_MAIN):
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" '
        'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        f'<Override PartName="/word/document.xml" ContentType="{main_content_type}"/>'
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
    """Quarry Lane Mills' report: a title table, an operator table, one boiler and an
    executive summary, with the cells a word processor makes hard to read (a label broken
    over two lines, checkboxes, a drop-down, merged cells, continuation rows)."""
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


# Labels and values that a spreadsheet application's CSV import would split (it splits at
# commas, semicolons and tabs alike), evaluate as a formula or, read as Windows-1252, garble.
SPREADSHEET_TRAPS = (
    ("Boiler Reg. No.", "TR-1"),
    ("=2+3", "formula label"),
    ("+1 Spare Valve", "-4 bar"),
    ("-Trim", "@home"),
    ("@Site", "=HYPERLINK(\"x\")"),
    ("Fuel; Backup", "Gas; Oil"),
    ("Inspector\u2019s Remarks", "Idle\tsince May"),
)


def spreadsheet_traps_report_body():
    """Trap Mill's report: one boiler whose labels and values are SPREADSHEET_TRAPS."""
    title = table(1, [[text_cell(line)] for line in ("Trap Mill", "Factory ID: F-0999")])
    cells = [[text_cell(label), text_cell(value)] for label, value in SPREADSHEET_TRAPS]
    return title + paragraph("Boiler 1", "Heading3") + table(2, cells)


def write_report(path, body_xml, main_content_type=DOCUMENT_MAIN):
    """Writes a report package at `path` whose body is `body_xml`."""
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                f"<w:document {NAMESPACES}><w:body>{body_xml}"
                '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>'
                "</w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", content_types(main_content_type))
        package.writestr("_rels/.rels", PACKAGE_RELS)
        package.writestr("word/_rels/document.xml.rels", DOCUMENT_RELS)
        package.writestr("word/document.xml", document)
        package.writestr("word/styles.xml", STYLES)
