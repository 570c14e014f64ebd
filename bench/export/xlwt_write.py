#!/usr/bin/python3
"""Writes the benchmark's table with xlwt, for comparison.

The table is the one quillet-bench-export writes: a title row, then ROWS rows
of 14 columns like downloaded records (number, identifier, record number,
date, time, test mode, reading, seven empty columns). Empty texts are not
written, as in the export.

Prints one line: seconds=<time of filling the sheet and saving> peak_kb=<rise
of the peak resident size over the size before, in KiB> bytes=<file size>.
The peak is reset through /proc/self/clear_refs before the timed part.
Usage: xlwt_write.py ROWS FILE
"""
import os
import sys
import time

import xlwt

MODES = ("Aktywny", "Pasywny", "Resufe")


def table(rows):
    titles = ["Lp.", "Nr urządzenia", "Nr rekordu", "Data", "Godzina", "Tryb testu", "Alkohol",
              "Stanowisko", "Nr rejestracyjny", "Prawo jazdy", "Nr służbowy", "Dział", "Imię i nazwisko",
              "Adres"]
    body = []
    for r in range(rows):
        body.append([str(r + 1), "TV012345", "%06d" % ((r * 7) % 1000000),
                     "%02d/%02d/2024" % (r % 28 + 1, r % 12 + 1), "%02d:%02d" % (r % 24, r % 60),
                     MODES[r % 3], "0.%02d mg/L" % (r % 100)] + [""] * 7)
    return titles, body


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main(rows, path):
    titles, body = table(rows)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    base = status("VmRSS")
    start = time.perf_counter()
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Records")
    for c, t in enumerate(titles):
        sheet.write(0, c, t)
    for r, row in enumerate(body):
        for c, text in enumerate(row):
            if text:
                sheet.write(r + 1, c, text)
    book.save(path)
    seconds = time.perf_counter() - start
    print("seconds=%.4f peak_kb=%d bytes=%d" % (seconds, status("VmHWM") - base, os.path.getsize(path)))


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2])
