"""What a user would otherwise write with openpyxl: read every row of every sheet of a master
in read-only mode, then write the same rows to a new workbook in write-only mode. Prints
the seconds of each half and the cells with a value.

    /usr/bin/python3 bench/peers/openpyxl_master.py MASTER.xlsx OUT.xlsx
"""
import sys
import time

import openpyxl


def main(master, out):
    start = time.perf_counter()
    workbook = openpyxl.load_workbook(master, read_only=True)
    sheets = []
    cells = 0
    for sheet in workbook.worksheets:
        rows = [list(row) for row in sheet.iter_rows(values_only=True)]
        cells += sum(1 for row in rows for value in row if value not in (None, ""))
        sheets.append((sheet.title, rows))
    workbook.close()
    read_s = time.perf_counter() - start

    start = time.perf_counter()
    written = openpyxl.Workbook(write_only=True)
    for title, rows in sheets:
        sheet = written.create_sheet(title)
        for row in rows:
            sheet.append(row)
    written.save(out)
    write_s = time.perf_counter() - start
    print(f"read_s={read_s:.6f} write_s={write_s:.6f} cells={cells}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
