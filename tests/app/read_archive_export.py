#!/usr/bin/python3
"""Reads an archive export back the way another program would and prints it.

Usage: read_archive_export.py csv|xls|xlsx|ssconvert FILE

Prints one line per worksheet ("#sheet NAME"), then one line per row: the
cells joined by tabs (a line break inside a cell written as \\n). CSV is read with Python's csv module (after checking the
UTF-8 byte-order mark), .xls with xlrd, .xlsx with openpyxl, and "ssconvert"
has gnumeric convert the workbook's sheets to CSV first.
"""
import csv
import glob
import io
import os
import subprocess
import sys
import tempfile


def emit(name, rows):
    print("#sheet " + name)
    for row in rows:
        # A line break inside a cell is shown as \n, so that one row stays one line.
        print("\t".join("" if c is None else str(c).replace("\r\n", "\n").replace("\n", "\\n") for c in row))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "csv":
        raw = open(path, "rb").read()
        if not raw.startswith(b"\xef\xbb\xbf"):
            sys.exit("no UTF-8 byte-order mark")
        text = raw[3:].decode("utf-8")
        emit("csv", csv.reader(io.StringIO(text, newline="")))
    elif kind == "xls":
        import xlrd
        book = xlrd.open_workbook(path)
        for sheet in book.sheets():
            emit(sheet.name, ([sheet.cell_value(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)))
    elif kind == "xlsx":
        import openpyxl
        book = openpyxl.load_workbook(path, read_only=True)
        for sheet in book.worksheets:
            emit(sheet.title, sheet.iter_rows(values_only=True))
    elif kind == "ssconvert":
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["ssconvert", "-S", path, os.path.join(folder, "sheet.%n.csv")],
                           check=True, capture_output=True)
            for name in sorted(glob.glob(os.path.join(folder, "sheet.*.csv")),
                               key=lambda n: int(n.split(".")[-2])):
                with open(name, encoding="utf-8", newline="") as f:
                    emit(name.split(".")[-2], csv.reader(f))
    else:
        sys.exit("unknown kind " + kind)


main()
