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

"$bin/quillet-sim" --records 7 --id E2E00042 --delivery noisy --control-bytes >"$work/sim.out" &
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

# The report is drawn by a plug-in loaded for --pdf alone, and the central
# archive's commands run in a program of their own: quillet-cli links neither
# Qt nor libpq. Without its plug-in (a copy of the program alone) the
# download still prints the table and saves the workbook, then says what is
# missing and exits with 3, as for any file it could not write; without the
# central program a central command says so and exits with 5.
libs=$(ldd "$bin/quillet-cli")
! grep -iE 'qt|libpq' <<<"$libs" || { echo "quillet-cli links the libraries above"; exit 1; }
mkdir "$work/alone"
cp "$bin/quillet-cli" "$work/alone/"
cp -r "$bin/Lang" "$work/alone/"
for broken in missing not-a-library; do
  rm -f "$work/alone/quillet-pdf.so" "$work/alone.xls" "$work/alone.pdf"
  [[ $broken == not-a-library ]] && printf "not a library" >"$work/alone/quillet-pdf.so"
  status=0
  "$work/alone/quillet-cli" download --port "$device" --xls "$work/alone.xls" --pdf "$work/alone.pdf" --record 1 \
    >"$work/alone.tsv" 2>"$work/err.txt" || status=$?
  [[ $status -eq 3 ]] || { echo "$broken plug-in: exit $status, expected 3"; cat "$work/err.txt"; exit 1; }
  case $broken in
    missing) want="the PDF plug-in quillet-pdf.so is missing (looked for $work/alone/quillet-pdf.so and " ;;
    not-a-library) want="the PDF plug-in $work/alone/quillet-pdf.so cannot be loaded: " ;;
  esac
  grep -qF -- "$want" "$work/err.txt" || { echo "$broken plug-in not reported as such:"; cat "$work/err.txt"; exit 1; }
  cmp -s "$work/alone.tsv" "$work/table.tsv" || { echo "$broken plug-in: the table differs"; exit 1; }
  [[ -s "$work/alone.xls" && ! -e "$work/alone.pdf" ]] || { echo "$broken plug-in: workbook or report wrong"; exit 1; }
done
echo "a missing or broken plug-in is reported, the rest of the download kept"
if [[ -x "$bin/quillet-cli-central" ]]; then
  status=0
  "$work/alone/quillet-cli" central list --central "host=$work/no-server" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
  want="the central archive's commands need the program quillet-cli-central, which is missing (looked for"
  [[ $status -eq 5 ]] && grep -qF -- "$want $work/alone/quillet-cli-central and " "$work/err.txt" ||
    { echo "without its central program: exit $status"; cat "$work/err.txt"; exit 1; }
  echo "a missing central program is reported"
fi

# A protected workbook: a read-only file is refused by name and left as it
# was (exit 3); a private file behind a link is replaced with the link kept
# and the file still private.
printf 'old' >"$work/locked.xls"; chmod 0444 "$work/locked.xls"
status=0
"$bin/quillet-cli" download --port "$device" --xls "$work/locked.xls" >/dev/null 2>"$work/err.txt" || status=$?
[[ $status -eq 3 ]] || { echo "read-only workbook: exit $status, expected 3"; cat "$work/err.txt"; exit 1; }
grep -qF "$work/locked.xls" "$work/err.txt" || { echo "the refusal does not name the file:"; cat "$work/err.txt"; exit 1; }
[[ "$(cat "$work/locked.xls")" == old ]] || { echo "the read-only workbook was changed"; exit 1; }
mkdir "$work/real"; printf 'old' >"$work/real/private.xls"; chmod 0600 "$work/real/private.xls"
ln -s real/private.xls "$work/link.xls"
"$bin/quillet-cli" download --port "$device" --xls "$work/link.xls" >/dev/null 2>"$work/err.txt" ||
  { echo "quillet-cli failed on a linked workbook:"; cat "$work/err.txt"; exit 1; }
[[ -L "$work/link.xls" ]] || { echo "the link was replaced by a file"; exit 1; }
[[ "$(stat -c %a "$work/real/private.xls")" == 600 ]] ||
  { echo "the private workbook is now $(stat -c %a "$work/real/private.xls")"; exit 1; }
[[ "$(head -c 4 "$work/real/private.xls" | od -An -tx1 | tr -d ' ')" == d0cf11e0 ]] ||
  { echo "the linked workbook was not replaced"; exit 1; }
echo "protected workbooks kept their protection"
