#!/usr/bin/env bash
# quillet-cli against quillet-sim, both as the programs a person runs: the
# table on standard output, the workbook read back by xlrd, the report read
# back by pdftotext.
# Usage: cli_end_to_end.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
sim_pid=
cleanup() { [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export XDG_DATA_HOME=$work/data  # the download archives its records there

"$bin/quillet-sim" --records 7 --id E2E00042 --delivery noisy >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
device=$(head -n1 "$work/sim.out")
[[ -e "$device" ]] || { echo "simulator gave no device: '$device'"; exit 1; }

"$bin/quillet-cli" download --port /nonexistent/ttyUSB9 --port "$device" \
  --xls "$work/records.xls" --pdf "$work/report.pdf" --record 3 >"$work/table.tsv" 2>"$work/err.txt" ||
  { echo "quillet-cli failed:"; cat "$work/err.txt"; exit 1; }

lines=$(wc -l <"$work/table.tsv")
[[ "$lines" -eq 8 ]] || { echo "expected 8 table lines, got $lines"; cat "$work/table.tsv"; exit 1; }

/usr/bin/python3 - "$work/records.xls" "$work/table.tsv" <<'PY'
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_name("Records")
table = [line.rstrip("\n").split("\t") for line in open(sys.argv[2], encoding="utf-8")]
assert sheet.nrows == len(table), (sheet.nrows, len(table))
for r, row in enumerate(table):
    for c, text in enumerate(row):
        got = sheet.cell_value(r, c) if c < sheet.ncols else ""
        assert got == text, (r, c, got, text)
print("workbook matches the table:", sheet.nrows, "rows")
PY

text=$(pdftotext -layout "$work/report.pdf" -)
record=$(awk -F'\t' 'NR==4 {print $3}' "$work/table.tsv")
for want in "Breath Alcohol Test Report" "Record No." "$record" "E2E00042" "Signature"; do
  grep -qF -- "$want" <<<"$text" || { echo "report lacks '$want'"; echo "$text"; exit 1; }
done
echo "report shows record $record"
