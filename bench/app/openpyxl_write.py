#!/usr/bin/python3
"""Writes the rows of a CSV file (UTF-8 with a byte-order mark) to an .xlsx
workbook with openpyxl in write-only mode, as the archive benchmark's
yardstick. Prints the seconds spent writing: the whole run less a first pass
that only reads the CSV.

  openpyxl_write.py SOURCE TARGET           as above
  openpyxl_write.py --whole SOURCE TARGET   no first pass: for a benchmark
                                            that times the whole process
  openpyxl_write.py --reading SOURCE        only reads the CSV, and prints
                                            the seconds that took

The table is the one Quillet's export writes: every cell a text, an empty
field no cell at all (openpyxl leaves out None, as libxlsxwriter leaves out
an empty text; openpyxl would write an empty cell for "")."""
import csv
import sys
import time

import openpyxl

ROWS_PER_SHEET = 1048575


def rows(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        for row in csv.reader(f):
            yield [cell if cell else None for cell in row]


def main():
    args = sys.argv[1:]
    whole = args[0] == "--whole"
    if args[0] == "--reading":
        began = time.perf_counter()
        for _ in rows(args[1]):
            pass
        print("%.3f" % (time.perf_counter() - began))
        return
    if whole:
        args = args[1:]
    source, target = args[0], args[1]
    reading = 0.0
    if not whole:
        began = time.perf_counter()
        for _ in rows(source):
            pass
        reading = time.perf_counter() - began

    began = time.perf_counter()
    book = openpyxl.Workbook(write_only=True)
    title, sheet, written = None, None, 0
    for row in rows(source):
        if title is None:
            title = row
            sheet = book.create_sheet("Records")
            sheet.append(title)
            continue
        if written and written % ROWS_PER_SHEET == 0:
            sheet = book.create_sheet("Records %d" % (written // ROWS_PER_SHEET + 1))
            sheet.append(title)
        sheet.append(row)
        written += 1
    book.save(target)
    print("%.3f" % (time.perf_counter() - began - reading))


main()
