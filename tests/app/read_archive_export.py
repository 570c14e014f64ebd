#!/usr/bin/python3
"""Reads an archive export back the way another program would and prints it.

Usage: read_archive_export.py csv|xls|xlsx|ssconvert FILE

Prints one line per worksheet ("#sheet NAME"), then one line per row: the
cells joined by tabs (a line break inside a cell written as \\n). CSV is read
with Python's csv module (after checking the UTF-8 byte-order mark), .xls
with xlrd, .xlsx with openpyxl, and "ssconvert" has gnumeric convert the
workbook (either kind) to .xlsx first, which openpyxl then reads: what
gnumeric took each cell for is what it writes.

A workbook's cells are printed by what the reader took them for: a text as
it is, a number as "#" and its value (0.406 as "#0.406"), a date as
"@2025-02-11", a time of day as "@14:26" and a date with its time as
"@2025-02-11 14:26:05.123".
"""
import csv
import datetime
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


def number(value):
    return "#" + ("%.15g" % value)


def moment(value, timed):
    """A date, or a date and time to the millisecond, as printed above."""
    if not timed:
        return "@" + value.strftime("%Y-%m-%d")
    ms = int(round(value.microsecond / 1000.0))
    value = value.replace(microsecond=0) + datetime.timedelta(milliseconds=ms)
    return "@" + value.strftime("%Y-%m-%d %H:%M:%S") + ".%03d" % (value.microsecond // 1000)


def read_xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        rows = []
        for row in sheet.iter_rows():
            cells = []
            for cell in row:
                v = cell.value
                if v is None:
                    cells.append("")
                elif isinstance(v, datetime.datetime):
                    cells.append(moment(v, "h" in cell.number_format.lower()))
                elif isinstance(v, datetime.time):
                    cells.append("@" + v.strftime("%H:%M"))
                elif isinstance(v, datetime.date):
                    cells.append(moment(datetime.datetime(v.year, v.month, v.day), False))
                elif isinstance(v, (int, float)) and not isinstance(v, bool):
                    cells.append(number(v))
                else:
                    cells.append(v)
            rows.append(cells)
        emit(sheet.title, rows)


def read_xls(path):
    import xlrd
    book = xlrd.open_workbook(path)
    for sheet in book.sheets():
        rows = []
        for r in range(sheet.nrows):
            cells = []
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_DATE:
                    if cell.value < 1:
                        cells.append("@" + datetime.time(*xlrd.xldate_as_tuple(cell.value, book.datemode)[3:]).strftime("%H:%M"))
                    else:
                        when = xlrd.xldate.xldate_as_datetime(cell.value, book.datemode)
                        cells.append(moment(when, cell.value != int(cell.value)))
                elif cell.ctype == xlrd.XL_CELL_NUMBER:
                    cells.append(number(cell.value))
                else:
                    cells.append(cell.value)
            rows.append(cells)
        emit(sheet.name, rows)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "csv":
        raw = open(path, "rb").read()
        if not raw.startswith(b"\xef\xbb\xbf"):
            sys.exit("no UTF-8 byte-order mark")
        text = raw[3:].decode("utf-8")
        emit("csv", csv.reader(io.StringIO(text, newline="")))
    elif kind == "xls":
        read_xls(path)
    elif kind == "xlsx":
        read_xlsx(path)
    elif kind == "ssconvert":
        with tempfile.TemporaryDirectory() as folder:
            converted = os.path.join(folder, "converted.xlsx")
            subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:xlsx2", path, converted],
                           check=True, capture_output=True)
            read_xlsx(converted)
    else:
        sys.exit("unknown kind " + kind)


main()
