#!/usr/bin/python3
"""Reads a workbook with xlrd and prints every non-blank cell.

Output, UTF-8, one line per item:
    sheet<TAB><name>                      for each sheet, in order
    <sheet>\t<row>\t<col>\t<type>\t<text>  for each non-blank cell
<type> is T for a text cell and N, D, B, E for anything else (number, date,
boolean, error). Backslash, tab and newline in texts are escaped as \\\\, \\t, \\n.
Exit status 2 when xlrd rejects the file.
"""
import sys

import xlrd


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def main(path):
    try:
        book = xlrd.open_workbook(path, on_demand=False)
    except Exception as exc:  # any rejection of the file is the finding
        print("xlrd rejected the file: %s" % exc, file=sys.stderr)
        return 2
    out = sys.stdout
    kinds = {xlrd.XL_CELL_TEXT: "T", xlrd.XL_CELL_NUMBER: "N", xlrd.XL_CELL_DATE: "D",
             xlrd.XL_CELL_BOOLEAN: "B", xlrd.XL_CELL_ERROR: "E"}
    for sheet in book.sheets():
        out.write("sheet\t%s\n" % escape(sheet.name))
    for index, sheet in enumerate(book.sheets()):
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                value = cell.value if cell.ctype == xlrd.XL_CELL_TEXT else repr(cell.value)
                out.write("%d\t%d\t%d\t%s\t%s\n" % (index, r, c, kinds.get(cell.ctype, "?"), escape(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
