#!/usr/bin/python3
"""Checks a workbook's Compound File container with olefile.

Prints, one per line: the root entry's name, then each stream's path and
size, e.g.
    root\tRoot Entry
    stream\tWorkbook\t12345
Exit status 2 when olefile finds the container malformed (olefile's own
defect checks are raised to errors for this).
"""
import sys

import olefile


def main(path):
    if not olefile.isOleFile(path):
        print("not a compound file", file=sys.stderr)
        return 2
    try:
        ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    except Exception as exc:
        print("olefile: %s" % exc, file=sys.stderr)
        return 2
    print("root\t%s" % ole.root.name)
    for entry in ole.listdir(streams=True, storages=False):
        name = "/".join(entry)
        data = ole.openstream(entry).read()
        print("stream\t%s\t%d" % (name, len(data)))
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
