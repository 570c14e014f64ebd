#!/usr/bin/python3
"""Reads a workbook with gnumeric's ssconvert and prints every non-blank cell.

ssconvert does the reading: it writes each sheet as CSV, every cell as its
number format shows it, and this script only turns the CSV into the same
lines as read_xls_xlrd.py (without the sheet lines, and with type T for every
cell, since CSV carries no types):
    <sheet>\t<row>\t<col>\tT\t<text>
Usage: read_xls_gnumeric.py SSCONVERT FILE.xls
Exit status 2 when ssconvert fails or reports a problem with the file.
"""
import csv
import glob
import os
import subprocess
import sys
import tempfile


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def main(ssconvert, path):
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "sheet_%n.csv")
        # Each cell as its format shows it (a date cell as "2025-02-11"),
        # not in gnumeric's own date order.
        run = subprocess.run([ssconvert, "-S", "--export-type=Gnumeric_stf:stf_assistant", "-O", "format=preserve",
                              path, target],
                             capture_output=True, text=True)
        complaints = [line for line in run.stderr.splitlines() if line.strip()]
        if run.returncode != 0 or complaints:
            print("ssconvert: exit %d\n%s" % (run.returncode, run.stderr), file=sys.stderr)
            return 2
        sheets = sorted(glob.glob(os.path.join(folder, "sheet_*.csv")),
                        key=lambda p: int(p.rsplit("_", 1)[1].split(".")[0]))
        out = sys.stdout
        for index, name in enumerate(sheets):
            with open(name, newline="", encoding="utf-8") as f:
                for r, row in enumerate(csv.reader(f)):
                    for c, text in enumerate(row):
                        if text != "":
                            out.write("%d\t%d\t%d\tT\t%s\n" % (index, r, c, escape(text)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
