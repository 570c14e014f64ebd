#!/usr/bin/python3
"""Writes archive/case_folding_table.inc from Unicode's CaseFolding.txt.

Usage: scripts/make_case_folding.py [CaseFolding.txt] [--check]

The table is full case folding: every character with a mapping of status C
(common) or F (full) in CaseFolding.txt, and the one to three characters it
folds to. The file comes from Debian's unicode-data package
(/usr/share/unicode/CaseFolding.txt) unless another is named. With --check
the script writes nothing and exits with 1 when the committed table differs
from what the file gives (the tests run it so).
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "archive" / "case_folding_table.inc"
DEFAULT_SOURCE = pathlib.Path("/usr/share/unicode/CaseFolding.txt")


def table_text(source: pathlib.Path) -> str:
    lines = source.read_text(encoding="utf-8").splitlines()
    version = re.match(r"# CaseFolding-(\S+)\.txt", lines[0])
    if not version:
        raise SystemExit(f"{source}: not Unicode's CaseFolding.txt")
    entries = []
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code, status, mapping = [field.strip() for field in line.split(";")[:3]]
        if status not in ("C", "F"):
            continue
        targets = [int(t, 16) for t in mapping.split()]
        if not 1 <= len(targets) <= 3:
            raise SystemExit(f"{source}: {code} folds to {len(targets)} characters")
        entries.append((int(code, 16), targets))
    entries.sort()
    out = [
        f"// Full case folding (status C and F) of Unicode {version.group(1)}, one row a",
        "// character: the character, then the one to three characters it folds to",
        "// (0 where fewer). Made by scripts/make_case_folding.py from Unicode's",
        "// CaseFolding.txt; do not edit, run the script again.",
    ]
    for code, targets in entries:
        to = [f"0x{t:04X}" for t in targets] + ["0"] * (3 - len(targets))
        out.append(f"{{0x{code:04X}, {{{', '.join(to)}}}}},")
    return "\n".join(out) + "\n"


def main(argv):
    check = "--check" in argv
    names = [a for a in argv if a != "--check"]
    source = pathlib.Path(names[0]) if names else DEFAULT_SOURCE
    text = table_text(source)
    if check:
        if TABLE.read_text(encoding="utf-8") != text:
            print(f"{TABLE} differs from what {source} gives: run {sys.argv[0]} {source}", file=sys.stderr)
            return 1
        print(f"{TABLE.name} matches {source}")
        return 0
    TABLE.write_text(text, encoding="utf-8")
    print(f"wrote {TABLE}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
