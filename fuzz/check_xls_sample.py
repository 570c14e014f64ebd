#!/usr/bin/python3
"""Checks the workbooks the workbook fuzz target left with xlrd.

Usage: check_xls_sample.py <folder>
The folder holds pairs <n>.xls and <n>.expected, written by fuzz_workbook with
QUILLET_FUZZ_XLS_SAMPLE set. Each workbook is read with xlrd and its sheets and
cells printed as tests/export/read_xls_xlrd.py prints them; the output must be
the expected text byte for byte. Exit status 1 names every file that differs
or that xlrd rejects.
"""
import os
import sys

import xlrd


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def cells(path):
    book = xlrd.open_workbook(path)
    lines = ["sheet\t%s\n" % escape(s.name) for s in book.sheets()]
    for index, sheet in enumerate(book.sheets()):
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                kind = "T" if cell.ctype == xlrd.XL_CELL_TEXT else "?"
                value = cell.value if kind == "T" else repr(cell.value)
                lines.append("%d\t%d\t%d\t%s\t%s\n" % (index, r, c, kind, escape(value)))
    return "".join(lines).encode("utf-8", "surrogatepass")


def main(folder):
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".xls"))
    bad = []
    for name in names:
        path = os.path.join(folder, name + ".xls")
        with open(os.path.join(folder, name + ".expected"), "rb") as f:
            expected = f.read()
        try:
            got = cells(path)
        except Exception as exc:  # any rejection of the file is a finding
            bad.append("%s: xlrd rejected it: %s" % (path, exc))
            continue
        if got != expected:
            bad.append("%s: cells differ from %s.expected" % (path, name))
    for line in bad:
        print(line, file=sys.stderr)
    print("xlrd: %d of %d sample workbooks read back as written" % (len(names) - len(bad), len(names)))
    return 1 if bad or not names else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
