"""What a user would otherwise write with zipfile and lxml: open each report of a folder,
parse its word/document.xml and read the text of every table cell (every w:tc, its w:t
texts joined). Prints the number of reports and cells read.

    /usr/bin/python3 bench/peers/lxml_cells.py DIR
"""
import os
import sys
import zipfile

from lxml import etree

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def main(folder):
    reports = cells = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".docx", ".docm")) or name.startswith("~$"):
            continue
        with zipfile.ZipFile(os.path.join(folder, name)) as package:
            root = etree.fromstring(package.read("word/document.xml"))
        for cell in root.iter(W + "tc"):
            "".join(t.text or "" for t in cell.iter(W + "t"))
            cells += 1
        reports += 1
    print(f"reports={reports} cells={cells}")


if __name__ == "__main__":
    main(sys.argv[1])
