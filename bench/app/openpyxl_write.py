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

The table is the one Quillet's export writes from the same records (the CSV
is that export's): an empty field no cell at all (openpyxl leaves out None,
as libxlsxwriter leaves out an empty text; openpyxl would write an empty
cell for ""), and the four typed columns typed where their text reads, as
Quillet's workbook has them: the date (the CSV's ISO day) as a date, the
time (hh:mm) as a time, the reading as a number when it is in the unit most
of the first 256 readings are in (the column's title then names it), and
the archive time (ISO 8601, UTC) as a date and time. Every other cell is a
text. The typing is part of the writing's time."""
import csv
import datetime
import sys
import time
from collections import Counter

import openpyxl

ROWS_PER_SHEET = 1048575
DATE, TIME, READING, ARCHIVED = 2, 3, 5, 13
UNIT_ROWS = 256


def rows(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        for row in csv.reader(f):
            yield [cell if cell else None for cell in row]


def reading_of(text):
    """The reading's number and unit as written ("0.250 mg/L", "0,3 %"), or None."""
    if not text:
        return None
    number, _, unit = text.strip().partition(" ")
    try:
        return float(number.replace(",", ".")), unit.strip()
    except ValueError:
        return None


def unit_of(path):
    """The unit most of the first readings that read are in (as written), or None."""
    units = Counter()
    for k, row in enumerate(rows(path)):
        if k == 0:
            continue
        if k > UNIT_ROWS:
            break
        reading = reading_of(row[READING]) if len(row) > READING else None
        if reading:
            units[reading[1]] += 1
    return units.most_common(1)[0][0] if units else None


def typed(row, unit):
    date, clock, reading, archived = row[DATE], row[TIME], row[READING], row[ARCHIVED]
    if date:
        try:
            row[DATE] = datetime.date.fromisoformat(date)
        except ValueError:
            pass
    if clock and len(clock) == 5 and clock[2] == ":":
        try:
            row[TIME] = datetime.time(int(clock[:2]), int(clock[3:]))
        except ValueError:
            pass
    value = reading_of(reading)
    if value and unit is not None and value[1].lower() == unit.lower():
        row[READING] = value[0]
    if archived:
        try:
            row[ARCHIVED] = datetime.datetime.fromisoformat(archived.replace("Z", "+00:00")).replace(tzinfo=None)
        except ValueError:
            pass
    return row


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
    unit = unit_of(source)
    book = openpyxl.Workbook(write_only=True)
    title, sheet, written = None, None, 0
    for row in rows(source):
        if title is None:
            title = row
            if unit and len(title) > READING:
                title[READING] = "%s (%s)" % (title[READING], unit)
            sheet = book.create_sheet("Records")
            sheet.append(title)
            continue
        if written and written % ROWS_PER_SHEET == 0:
            sheet = book.create_sheet("Records %d" % (written // ROWS_PER_SHEET + 1))
            sheet.append(title)
        sheet.append(typed(row, unit) if len(row) > ARCHIVED else row)
        written += 1
    book.save(target)
    print("%.3f" % (time.perf_counter() - began - reading))


main()
