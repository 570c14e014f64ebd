#!/usr/bin/python3
"""Prints an .xlsx workbook as openpyxl reads it: a line "sheet<TAB>name" for
each worksheet, then one line per cell that holds a value: row, column
(0-based), its kind (n a number, s a text, b a bold text) and the value as
JSON."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
for sheet in book.worksheets:
    print(f"sheet\t{sheet.title}")
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            if isinstance(cell.value, (int, float)):
                kind, value = "n", float(cell.value)
            else:
                kind, value = ("b" if cell.font.bold else "s"), cell.value
            print(f"{cell.row - 1}\t{cell.column - 1}\t{kind}\t{json.dumps(value, ensure_ascii=False)}")
