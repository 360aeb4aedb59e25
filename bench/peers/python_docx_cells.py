"""What a user would otherwise write with python-docx: open each report of a folder and read
the text of every table cell. Prints the number of reports and cells read.

    /usr/bin/python3 bench/peers/python_docx_cells.py DIR
"""
import os
import sys

import docx


def main(folder):
    reports = cells = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".docx", ".docm")) or name.startswith("~$"):
            continue
        document = docx.Document(os.path.join(folder, name))
        for table in document.tables:
            for row in table.rows:
                for cell in row.cells:
                    cell.text
                    cells += 1
        reports += 1
    print(f"reports={reports} cells={cells}")


if __name__ == "__main__":
    main(sys.argv[1])
