#!/usr/bin/env bash
# What a disclosure package proves on its own, checked as a court's expert
# checks it: with python3 verify_chain.py and nothing else, the signature
# left aside. An archive from quillet-sim through two downloads of the same
# instrument (their receipts kept as a court would), a ledger, a subject's
# details; a package of one instrument's days made after both.
#   - the receipts, printed at the downloads, check against it, whole or as
#     the 16 digits a person copies; so does an older receipt's '#N:HEX';
#   - a table of tamperings, each made as a careful forger would (every file
#     that names what was changed mended, the manifest computed again),
#     each refused: a shown field changed in records.csv, records.xlsx or a
#     report, a record removed with and without its chain rows, the range
#     cut at either end, a gap invented, a ledger row edited or dropped, a
#     receipt of another archive, a receipt from before the file was
#     rewritten; a reading changed with the value the proofs show, a salt
#     or a path hash changed, and a package given the tree head a changed
#     leaf's path leads to;
#   - --neighbours 3: three tests each side shown withheld, and a border
#     thinned by one refused;
#   - a redacted package: every field not redacted still checks; no
#     redacted value anywhere in it;
#   - a package of the QA programme's entries (a standard and a check
#     against it, each with its scan, the register, an officer's
#     certificate and suspension) checks, and its forgeries are refused: a
#     row of each new file edited, operator entries dropped, a scan in
#     ledger/ changed, a record's QA reasons edited;
#   - a file of version 5, its ledger chained in the first layout, upgraded
#     by its first write: its package checks, an edited entry is refused.
# Usage: disclose_proofs_end_to_end.sh BIN_DIR DETAILS_HELPER
set -euo pipefail
bin=$1
details=$2
cli=$bin/quillet-cli
sim=$bin/quillet-sim
py=/usr/bin/python3
work=$(mktemp -d)
simpid=
cleanup() {
  [[ -n $simpid ]] && kill "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY  # as on a server: the reports are drawn with no display
fail() { echo "FAIL: $*"; exit 1; }
arc=$work/a.sqlite

# download ARCHIVE RECORDS RECEIPT_FILE: the simulator's first RECORDS
# records of DISC0002 into ARCHIVE, the receipt kept as printed.
download() {
  "$sim" --records "$2" --id DISC0002 >"$work/sim.out" 2>/dev/null &
  simpid=$!
  for _ in $(seq 600); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
  "$cli" download --archive "$1" --port "$(head -n1 "$work/sim.out")" >/dev/null 2>"$3" || fail "download: $(cat "$3")"
  kill "$simpid"; wait "$simpid" 2>/dev/null || true; simpid=
}
tree_head() { sed -n 's/^quillet-cli: receipt: tree head \([^ ]*\).*/\1/p' "$1"; }
short_head() { sed -n 's/^quillet-cli: receipt: short //p' "$1"; }
chain_head() { sed -n 's/.*, head \(#[0-9]*:[0-9a-f]*\)$/\1/p' "$1"; }

echo "== two downloads of one instrument, a ledger, a subject's details"
download "$arc" 60 "$work/r1.txt"
"$cli" archive calibration add --archive "$arc" --instrument DISC0002 --certificate CAL-1 \
  --calibrated 2025-01-01 --valid-until 2025-01-25 --by "Gas Lab" >/dev/null
"$cli" archive custody add --archive "$arc" --instrument DISC0002 --holder "Patrol 1" --from 2025-01-01 \
  --to 2025-01-31 >/dev/null
"$cli" archive custody add --archive "$arc" --instrument DISC0002 --holder "Patrol 2" --from 2025-02-01 >/dev/null
"$cli" archive check add --archive "$arc" --instrument DISC0002 --kind accuracy-check --on 2025-01-15 \
  --result "0.398 mg/L against 0.400" --by "Sgt Nowak" >/dev/null
"$details" "$arc" 15 "Zygmunt Secretname" "12 Hiddenstreet" "Road 9" "XYZ-4321" "Traffic"
"$details" "$arc" 15 "Zygmunt Secretname" "12 Hiddenstreet" "Road 9" "XYZ-4322" "Traffic" "other"
download "$arc" 90 "$work/r2.txt"
for f in r1 r2; do [[ -n $(tree_head "$work/$f.txt") ]] || fail "no tree head in the receipt: $(cat "$work/$f.txt")"; done
"$cli" archive custody add --archive "$arc" --instrument DISC0002 --holder "Patrol 3" --from 2025-03-01 >/dev/null

unpack() { rm -rf "$2"; mkdir -p "$2"; "$py" -m zipfile -e "$1" "$2"; }
check() { (cd "$1" && shift && "$py" verify_chain.py "$@" >"$work/check.out" 2>&1); }

echo "== a package of the instrument's days 2025-01-10 to 2025-01-30, made after both downloads"
"$cli" archive disclose --archive "$arc" --instrument DISC0002 --from 2025-01-10 --to 2025-01-30 \
  --out "$work/p.zip" >"$work/p.out" 2>"$work/p.err" || fail "disclose: $(cat "$work/p.err")"
grep -q "^19 record(s) disclosed" "$work/p.out" || fail "$(cat "$work/p.out")"
grep -q "2 test(s) around the range shown withheld" "$work/p.out" || fail "$(cat "$work/p.out")"
unpack "$work/p.zip" "$work/p"
check "$work/p" || fail "the package: $(cat "$work/check.out")"
[[ $(tail -n1 "$work/check.out") == "19 records, chain intact" ]] || fail "$(cat "$work/check.out")"
for f in STATEMENT.txt statement.json proofs.json; do
  grep -q "  $f\$" "$work/p/MANIFEST.sha256" || fail "$f is not in the manifest"
done
grep -q "^This is a disclosure package" "$work/p/VERIFY.txt" || fail "VERIFY.txt does not begin by saying what it is"
# Where pdftotext is not to be had, the checker says the reports went
# unchecked rather than passing them in silence.
mkdir -p "$work/no-tools"
(cd "$work/p" && PATH=$work/no-tools "$py" verify_chain.py >"$work/check.out" 2>&1) ||
  fail "the package without pdftotext: $(cat "$work/check.out")"
grep -q "^reports: pdftotext is not installed: the 19 report(s) were not compared with the records$" "$work/check.out" ||
  fail "without pdftotext: $(cat "$work/check.out")"

echo "== the receipts the court holds check against it"
while IFS='|' read -r what head says; do
  check "$work/p" --receipt "$head" || fail "$what: $(cat "$work/check.out")"
  grep -q "$says" "$work/check.out" || fail "$what: $(cat "$work/check.out")"
done <<TABLE
the first download's tree head|$(tree_head "$work/r1.txt")|19 disclosed record(s) were in the archive it saw
its 16 digits, as on paper|$(short_head "$work/r1.txt")|19 disclosed record(s) were in the archive it saw
the second download's tree head|$(tree_head "$work/r2.txt")|19 disclosed record(s) were in the archive it saw
the first download's chain head|$(chain_head "$work/r1.txt")|the head download 1 ended at
TABLE

echo "== a receipt of another archive, or from before the file was rewritten, is refused"
download "$work/other.sqlite" 60 "$work/other.txt"
# The same records archived again in a file given the first file's id: the
# file rewritten from the start. It verifies; a receipt of the first does not
# hold for its package.
cp "$work/other.sqlite" "$work/rewritten.sqlite"
"$py" - "$arc" "$work/rewritten.sqlite" <<'PY'
import sqlite3, sys
(ident,) = sqlite3.connect(sys.argv[1]).execute("SELECT id FROM archive_identity").fetchone()
d = sqlite3.connect(sys.argv[2])
d.execute("UPDATE archive_identity SET id = ?", (ident,))
d.commit()
PY
"$cli" archive verify --archive "$work/rewritten.sqlite" >/dev/null || fail "the rewritten file does not verify"
"$cli" archive disclose --archive "$work/rewritten.sqlite" --instrument DISC0002 --from 2025-01-10 \
  --to 2025-01-30 --out "$work/rw.zip" >/dev/null 2>&1 || fail "disclose of the rewritten file"
unpack "$work/rw.zip" "$work/rw"
check "$work/rw" || fail "the rewritten file's own package: $(cat "$work/check.out")"
while IFS='|' read -r what dir head says; do
  check "$work/$dir" --receipt "$head" && fail "$what passed: $(cat "$work/check.out")"
  grep -q "$says" "$work/check.out" || fail "$what: $(cat "$work/check.out")"
done <<TABLE
another archive's receipt|p|$(tree_head "$work/other.txt")|is of another archive
another archive's receipt, 16 digits|p|$(short_head "$work/other.txt")|is not this archive's log at
a receipt from before the rewrite|rw|$(tree_head "$work/r1.txt")|the archive was rewritten after the receipt
its 16 digits|rw|$(short_head "$work/r1.txt")|the archive was rewritten after the receipt
TABLE

# The rewritten file's package with the receipt's head forged into its
# earlier heads: the consistency proof cannot be made to hold.
"$py" - "$work/rw" "$(tree_head "$work/r1.txt")" <<'PY'
import hashlib, json, os, sys
os.chdir(sys.argv[1])
size, rest = sys.argv[2][1:].split(":")
proofs = json.load(open("proofs.json"))
proofs["earlier_heads"] = [h for h in proofs["earlier_heads"] if h["tree_size"] != int(size)]
path = [h for h in proofs["earlier_heads"]][0]["consistency_path"] if proofs["earlier_heads"] else []
proofs["earlier_heads"].append({"why": "download 1", "tree_size": int(size), "root_hash": rest.split("/")[0],
                                "taken_at": "", "consistency_path": path or ["00" * 32]})
json.dump(proofs, open("proofs.json", "w"))
lines = [l for l in open("MANIFEST.sha256") if not l.endswith("  proofs.json\n")]
lines.append("%s  proofs.json\n" % hashlib.sha256(open("proofs.json", "rb").read()).hexdigest())
open("MANIFEST.sha256", "w").writelines(lines)
PY
check "$work/rw" --receipt "$(tree_head "$work/r1.txt")" && fail "a receipt's head forged into the rewritten file's package passed"
grep -q "is not one the package's tree head extends" "$work/check.out" || fail "$(cat "$work/check.out")"

echo "== tamperings a careful forger makes, each refused without the signature"
cat >"$work/forge.py" <<'PY'
# Changes an unpacked package as a forger would, then mends the manifest.
import csv, hashlib, json, os, re, sys, zipfile
what = sys.argv[1]
os.chdir(sys.argv[2])


def rows(name):
    return list(csv.reader(open(name, newline="", encoding="utf-8-sig")))


def write(name, table):
    with open(name, "w", newline="", encoding="utf-8-sig") as f:
        csv.writer(f, lineterminator="\r\n").writerows(table)


statement, proofs = json.load(open("statement.json")), json.load(open("proofs.json"))


def drop_records(ids, chain_rows):
    """Takes records out of records.csv, frames.bin, the statement and the proofs."""
    table = rows("records.csv")
    frames = open("frames.bin", "rb").read()
    keep, kept = [table[0]], b""
    c = table[0].index("Record id")
    for i, row in enumerate(table[1:]):
        if int(row[c]) not in ids:
            row[0] = str(len(keep))
            keep.append(row)
            kept += frames[i * 269:(i + 1) * 269]
    write("records.csv", keep)
    open("frames.bin", "wb").write(kept)
    statement["records"] = [i for i in statement["records"] if i not in ids]
    statement["neighbours"] = [i for i in statement["neighbours"] if i not in ids]
    proofs["leaves"] = [l for l in proofs["leaves"] if not (l["kind"] == "record" and l["id"] in ids)]
    chain = rows("chain.csv")
    if chain_rows:
        chain = [chain[0]] + [r for r in chain[1:] if int(r[0]) not in ids]
    else:
        for r in chain[1:]:
            if int(r[0]) in ids:
                r[1] = "no"
    write("chain.csv", chain)
    numbers = sorted({int(r[2]) for r in keep[1:]})
    runs = []
    for n in numbers:
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    statement["range"]["numbers_held"] = ",".join("%06d" % a if a == b else "%06d-%06d" % (a, b) for a, b in runs)
    if os.path.isdir("reports"):
        for i in ids:
            if os.path.exists("reports/%d.pdf" % i):
                os.remove("reports/%d.pdf" % i)
    if os.path.exists("records.xlsx"):
        os.remove("records.xlsx")  # a view of records.csv: the forger leaves it out rather than remake it


def replace_in_xlsx(old, new):
    book = zipfile.ZipFile("records.xlsx")
    parts = {n: book.read(n) for n in book.namelist()}
    book.close()
    for n in parts:
        if n.startswith("xl/") and n.endswith(".xml") and old.encode() in parts[n]:
            parts[n] = parts[n].replace(old.encode(), new.encode(), 1)
            break
    else:
        sys.exit("records.xlsx holds no %r" % old)
    with zipfile.ZipFile("records.xlsx", "w", zipfile.ZIP_DEFLATED) as out:
        for n, data in parts.items():
            out.writestr(n, data)


KINDS = {"record": 1, "download": 2, "ledger entry": 3, "details change": 4}


def node(left, right):
    return hashlib.sha256(b"\x01" + left + right).digest()


def leaf_hash(leaf):
    """RFC 9162's leaf hash of a proofs.json leaf, its commitments made from its fields."""
    data = bytes([KINDS[leaf["kind"]]]) + leaf["id"].to_bytes(8, "little") + bytes([len(leaf["fields"])])
    for f in leaf["fields"]:
        data += hashlib.sha256(bytes.fromhex(f[0]) + bytes.fromhex(f[1])).digest() if isinstance(f, list) \
            else bytes.fromhex(f)
    return hashlib.sha256(b"\x00" + data).digest()


def root_from_path(index, size, h, path):
    """RFC 9162, 2.1.3.2: the root an inclusion path gives."""
    fn, sn = index, size - 1
    for p in (bytes.fromhex(x) for x in path):
        if fn & 1 or fn == sn:
            h = node(p, h)
            while not fn & 1 and fn:
                fn, sn = fn >> 1, sn >> 1
        else:
            h = node(h, p)
        fn, sn = fn >> 1, sn >> 1
    return h


def proved_record(record_id):
    return [l for l in proofs["leaves"] if l["kind"] == "record" and l["id"] == record_id][0]


def change_reading_everywhere(text):
    """The reading of the third record changed in records.csv, frames.bin and its shown field."""
    c = table[0].index("Record id")
    table[3][6] = text
    write("records.csv", table)
    value = text.encode().ljust(14, b"\0")
    frames = bytearray(open("frames.bin", "rb").read())
    frames[2 * 269 + 39:2 * 269 + 53] = value
    open("frames.bin", "wb").write(bytes(frames))
    leaf = proved_record(int(table[3][c]))
    leaf["fields"][5][1] = value.hex()
    return leaf


table = rows("records.csv")
if what == "proved_value":
    change_reading_everywhere("0.000 mg/L")
elif what == "salt":
    leaf = proved_record(statement["records"][0])
    leaf["fields"][5][0] = "%064x" % (int(leaf["fields"][5][0], 16) ^ 1)
elif what == "path":
    leaf = proved_record(statement["records"][1])
    leaf["inclusion_path"][0] = "%064x" % (int(leaf["inclusion_path"][0], 16) ^ 1)
elif what == "rerooted":
    # The changed leaf's own path gives a root: the forger makes it the
    # package's tree head. Every other leaf's path then misses it.
    leaf = change_reading_everywhere("0.000 mg/L")
    head = proofs["tree_head"]
    root = root_from_path(leaf["leaf_index"], head["tree_size"], leaf_hash(leaf), leaf["inclusion_path"]).hex()
    text = "@%d:%s/%s" % (head["tree_size"], root, proofs["archive_id"])
    head["root_hash"], head["text"] = root, text
    statement["tree_head"] = text
elif what == "reading":
    table[3][6] = "0.000 mg/L"
    write("records.csv", table)
elif what == "licence":
    table[2][9] = "X" + table[2][9][1:]
    write("records.csv", table)
elif what == "date":
    table[4][3] = "01/01/2025"
    write("records.csv", table)
elif what == "place":
    row = [r for r in table if r[table[0].index("Record id")] == "15"][0]
    row[7] = "Road 10"
    write("records.csv", table)
elif what == "xlsx":
    replace_in_xlsx(table[3][6], "0.000 mg/L")
elif what == "report":
    os.replace("reports/11.pdf", "reports/10.pdf")
    import shutil
    shutil.copy("reports/12.pdf", "reports/11.pdf")
elif what == "calibration":
    cal = rows("calibration.csv")
    cal[1][5] = "2025-12-31"
    write("calibration.csv", cal)
elif what == "removed_marked_no":
    drop_records({17}, chain_rows=False)
elif what == "removed_with_chain_rows":
    drop_records({17}, chain_rows=True)
elif what == "cut_at_start":
    first = statement["records"][0]
    drop_records({first - 1, first, first + 1}, chain_rows=True)
    statement["range"]["before"] = "none"
elif what == "cut_at_end":
    last = statement["records"][-1]
    drop_records({last - 1, last, last + 1}, chain_rows=True)
    statement["range"]["after"] = "none"
elif what == "gap_invented":
    statement["range"]["gaps"].append({"numbers": "000020", "found_by_download": 1})
elif what == "gap_hiding_a_record":
    drop_records({17}, chain_rows=True)
    n = int(rows("chain.csv")[1][0])  # any number in the span will do: the record's own
    statement["range"]["gaps"].append({"numbers": "000017", "found_by_download": 1})
elif what == "custody_edited":
    cus = rows("custody.csv")
    cus[1][2] = "Patrol 9"
    write("custody.csv", cus)
elif what == "custody_dropped":
    cus = rows("custody.csv")
    gone = int(cus[1][0])
    write("custody.csv", [cus[0]] + cus[2:])
    statement["ledger_entries"].remove(gone)
    proofs["leaves"] = [l for l in proofs["leaves"] if not (l["kind"] == "ledger entry" and l["id"] == gone)]
elif what in ("thinned_start", "thinned_end"):
    # The farthest test shown before (or after) the range taken out: the
    # tests left still run on place by place.
    around = sorted(statement["neighbours"])
    gone = around[0] if what == "thinned_start" else around[-1]
    statement["neighbours"].remove(gone)
    proofs["leaves"] = [l for l in proofs["leaves"] if not (l["kind"] == "record" and l["id"] == gone)]
elif what == "standard_edited":
    st = rows("standards.csv")
    st[1][5] = "0.500"
    write("standards.csv", st)
elif what == "verdict_flipped":
    ch = rows("checks.csv")
    row = [r for r in ch[1:] if r[14]][0]
    row[14] = "fail" if row[14] == "pass" else "pass"
    write("checks.csv", ch)
elif what == "register_edited":
    reg = rows("instruments.csv")
    reg[1][4] = "SERIAL-9"
    write("instruments.csv", reg)
elif what == "operator_dropped":
    ops = rows("operators.csv")
    gone = int(ops[1][0])
    write("operators.csv", [ops[0]] + ops[2:])
    statement["ledger_entries"].remove(gone)
    proofs["leaves"] = [l for l in proofs["leaves"] if not (l["kind"] == "ledger entry" and l["id"] == gone)]
elif what == "operators_all_dropped":
    # Every entry of the officer taken out: the places cannot show it, the
    # records' QA reasons still do.
    ops = rows("operators.csv")
    gone = {int(r[0]) for r in ops[1:]}
    write("operators.csv", ops[:1])
    statement["ledger_entries"] = [i for i in statement["ledger_entries"] if i not in gone]
    proofs["leaves"] = [l for l in proofs["leaves"] if not (l["kind"] == "ledger entry" and l["id"] in gone)]
elif what == "ledger_scan_swapped":
    scan = sorted(os.listdir("ledger"))[0]
    open(os.path.join("ledger", scan), "ab").write(b" and a line more")
elif what == "qa_reasons_edited":
    c = table[0].index("QA reasons")
    table[1][c] = "operator-unknown"
    write("records.csv", table)
elif what == "download_edited":
    dl = rows("downloads.csv")
    dl[1][5] = str(int(dl[1][5]) - 1)
    write("downloads.csv", dl)
else:
    sys.exit("no such forgery: " + what)
json.dump(statement, open("statement.json", "w"), indent=1)
json.dump(proofs, open("proofs.json", "w"))
names = sorted(os.path.relpath(os.path.join(r, f)).replace(os.sep, "/") for r, _, fs in os.walk(".") for f in fs)
with open("MANIFEST.sha256", "w") as m:
    for n in names:
        if not n.startswith("MANIFEST"):
            m.write("%s  %s\n" % (hashlib.sha256(open(n, "rb").read()).hexdigest(), n))
PY
while IFS='|' read -r what says; do
  t=$work/t_$what
  rm -rf "$t"; cp -r "$work/p" "$t"
  "$py" "$work/forge.py" "$what" "$t" || fail "the forgery $what could not be made"
  ! diff -rq "$work/p" "$t" >/dev/null || fail "the forgery $what changed nothing"
  (cd "$t" && sha256sum --quiet -c MANIFEST.sha256 >/dev/null) || fail "$what: the forger's manifest does not hold"
  check "$t" && fail "$what passed: $(cat "$work/check.out")"
  grep -q "FAILED: .*$says" "$work/check.out" || fail "$what: $(tail -n1 "$work/check.out")"
done <<'TABLE'
reading|its alcohol in records.csv is '0.000 mg/L'; the committed frame says
licence|its licence in records.csv is
date|its date in records.csv is '01/01/2025'
place|its latest committed details give 'Road 9'
xlsx|records.xlsx row [0-9]* is not records.csv's line
report|reports/10.pdf does not show record id 10's
calibration|calibration.csv: entry 1's cell 6 is '2025-12-31'
removed_marked_no|are not in the package: a test was left out
removed_with_chain_rows|are not in the package: a test was left out
cut_at_start|no test before it is shown: the range was cut at its start
cut_at_end|the range was cut at its end
gap_invented|download 1's committed gaps (none) do not hold it
gap_hiding_a_record|are not in the package: a test was left out
custody_edited|custody.csv: entry 2's cell 3 is 'Patrol 9'
custody_dropped|does not carry all its ledger entries
download_edited|downloads.csv: download 1's Received is
proved_value|its inclusion proof does not lead to the package's tree head
salt|its inclusion proof does not lead to the package's tree head
path|its inclusion proof does not lead to the package's tree head
rerooted|its inclusion proof does not lead to the package's tree head
TABLE

echo "== --neighbours 3: three tests each side, shown withheld; a border thinned is refused"
"$cli" archive disclose --archive "$arc" --instrument DISC0002 --from 2025-01-10 --to 2025-01-30 --neighbours 3 \
  --out "$work/n.zip" >"$work/n.out" 2>"$work/n.err" || fail "disclose --neighbours 3: $(cat "$work/n.err")"
grep -q "6 test(s) around the range shown withheld" "$work/n.out" || fail "$(cat "$work/n.out")"
unpack "$work/n.zip" "$work/n"
check "$work/n" || fail "the package with 3 neighbours: $(cat "$work/check.out")"
"$py" - "$work/n" <<'PY' || fail "the neighbours"
import json, os, sys
os.chdir(sys.argv[1])
statement, proofs = json.load(open("statement.json")), json.load(open("proofs.json"))
first, last = min(statement["records"]), max(statement["records"])
around = sorted(statement["neighbours"])
assert [i for i in around if i < first] == [first - 3, first - 2, first - 1], around
assert [i for i in around if i > last] == [last + 1, last + 2, last + 3], around
# Shown are where and when a neighbour was taken, never what it measured.
for leaf in (l for l in proofs["leaves"] if l["kind"] == "record" and l["id"] in around):
    assert all(isinstance(leaf["fields"][n], list) for n in (0, 1, 2, 3)), leaf["id"]
    assert all(isinstance(leaf["fields"][n], str) for n in (4, 5, 6, 7, 8)), leaf["id"]
PY
while IFS='|' read -r what says; do
  t=$work/t_$what
  rm -rf "$t"; cp -r "$work/n" "$t"
  "$py" "$work/forge.py" "$what" "$t" || fail "the forgery $what could not be made"
  check "$t" && fail "$what passed: $(cat "$work/check.out")"
  grep -q "FAILED: .*$says" "$work/check.out" || fail "$what: $(tail -n1 "$work/check.out")"
done <<'TABLE'
thinned_start|2 test(s) before the range are shown, not the 3 asked for
thinned_end|2 test(s) after the range are shown, not the 3 asked for
TABLE

echo "== a redacted package: every field not redacted checks, no redacted value anywhere"
"$cli" archive disclose --archive "$arc" --instrument DISC0002 --from 2025-01-10 --to 2025-01-30 --redact \
  --out "$work/r.zip" >/dev/null 2>"$work/r.err" || fail "disclose --redact: $(cat "$work/r.err")"
unpack "$work/r.zip" "$work/r"
check "$work/r" --receipt "$(tree_head "$work/r1.txt")" || fail "the redacted package: $(cat "$work/check.out")"
[[ $(tail -n1 "$work/check.out") == "19 records, chain values consistent" ]] || fail "$(cat "$work/check.out")"
"$py" - "$work/r" "$work/r.zip" "$arc" <<'PY' || fail "redaction"
import json, os, sqlite3, subprocess, sys, zipfile
d, z, arc = sys.argv[1:]
texts = [b"Zygmunt", b"Secretname", b"Hiddenstreet", b"XYZ-4321", b"XYZ-4322"]
for (lic,) in sqlite3.connect(arc).execute("SELECT license FROM record WHERE id BETWEEN 9 AND 31"):
    assert lic, "the simulator's records carry licence numbers"
    texts.append(lic.encode())
blobs = {}
for name in zipfile.ZipFile(z).namelist():
    blobs[name] = zipfile.ZipFile(z).read(name)
for name in os.listdir(os.path.join(d, "reports")):
    blobs["text of " + name] = subprocess.run(["pdftotext", os.path.join(d, "reports", name), "-"],
                                              capture_output=True, check=True).stdout
for where, data in blobs.items():
    for t in texts:
        assert t not in data and t.hex().encode() not in data, f"{t!r} in {where}"
# What is not redacted is opened in the proofs: the reading and officer of
# every record, the place of record 15.
proofs = json.load(open(os.path.join(d, "proofs.json")))
records = [l for l in proofs["leaves"] if l["kind"] == "record" and l["id"] in range(9, 28)]
assert len(records) == 19 and all(isinstance(l["fields"][5], list) and isinstance(l["fields"][7], list)
                                  and isinstance(l["fields"][6], str) for l in records)
assert b"Road 9" in blobs["records.csv"]
PY
echo "== a package of the QA programme's entries proves itself: standards, checks, register, operators"
printf '%%PDF-1.4 certificate of analysis\n' >"$work/coa.pdf"
printf '%%PDF-1.4 the check printout\n' >"$work/printout.pdf"
"$cli" archive standard add --archive "$arc" --instrument DISC0002 --lot WB-7 --target 0.400 --unit mg/L \
  --tolerance 5% --expires 2025-12-31 --on 2025-01-01 --uses 10 --by "Solutions Ltd" --file "$work/coa.pdf" >/dev/null ||
  fail "standard add"
"$cli" archive check add --archive "$arc" --instrument DISC0002 --kind accuracy-check --on 2025-01-12 \
  --standard WB-7 --found 0.412 --by "Sgt Nowak" --file "$work/printout.pdf" >/dev/null || fail "check add"
"$cli" archive instrument set --archive "$arc" --instrument DISC0002 --on 2025-01-01 --model "Model 9" \
  --serial S-1 --location "Station 4" --in-service 2024-05-01 >/dev/null || fail "instrument set"
# The officer of the range's first test, as the instrument stores the number.
officer=$("$py" - "$arc" "$work/p/statement.json" <<'PY'
import json, sqlite3, sys
first = min(json.load(open(sys.argv[2]))["records"])
print(sqlite3.connect(sys.argv[1]).execute("SELECT officer FROM record WHERE id = ?", (first,)).fetchone()[0])
PY
)
"$cli" archive operator add --archive "$arc" --officer "$officer" --certificate OP-1 --from 2024-01-01 \
  --until 2025-01-20 --name "Anna Kos" >/dev/null || fail "operator add"
"$cli" archive operator suspend --archive "$arc" --officer "$officer" --on 2025-01-25 >/dev/null ||
  fail "operator suspend"
"$cli" archive disclose --archive "$arc" --instrument DISC0002 --from 2025-01-10 --to 2025-01-30 \
  --out "$work/q.zip" >/dev/null 2>"$work/q.err" || fail "disclose with QA entries: $(cat "$work/q.err")"
unpack "$work/q.zip" "$work/q"
check "$work/q" || fail "the package with QA entries: $(cat "$work/check.out")"
[[ $(tail -n1 "$work/check.out") == "19 records, chain intact" ]] || fail "$(cat "$work/check.out")"
"$py" - "$work/q" "$officer" <<'PY' || fail "the QA package's files"
import csv, os, sys
os.chdir(sys.argv[1])
def rows(name):
    return list(csv.reader(open(name, newline="", encoding="utf-8-sig")))
assert len(rows("standards.csv")) == 2 and len(rows("instruments.csv")) == 2, "one standard, one register entry"
ops = rows("operators.csv")
assert [r[2] for r in ops[1:]] == ["certificate", "suspended"] and ops[1][1] == sys.argv[2], ops
check = [r for r in rows("checks.csv")[1:] if r[13]]
assert [(r[13], r[14], r[15]) for r in check] == [("0.412", "pass", "1")], check
assert sorted(os.listdir("ledger")) and all(n.split("-")[0].isdigit() for n in os.listdir("ledger"))
# The officer's tests are vouched for, the other officers' are not: both
# sides of the operator rule the checker holds.
table = rows("records.csv")
c = table[0].index("QA reasons")
reasons = {r[c] for r in table[1:]}
assert "ok" in reasons and any("operator-unknown" in r for r in reasons), reasons
PY
while IFS='|' read -r what says; do
  t=$work/t_$what
  rm -rf "$t"; cp -r "$work/q" "$t"
  "$py" "$work/forge.py" "$what" "$t" || fail "the forgery $what could not be made"
  ! diff -rq "$work/q" "$t" >/dev/null || fail "the forgery $what changed nothing"
  check "$t" && fail "$what passed: $(cat "$work/check.out")"
  grep -q "FAILED: .*$says" "$work/check.out" || fail "$what: $(tail -n1 "$work/check.out")"
done <<'TABLE'
standard_edited|standards.csv: entry [0-9]*'s cell 6 is '0.500'
verdict_flipped|checks.csv: entry [0-9]*'s cell 15 is
register_edited|instruments.csv: entry [0-9]*'s cell 5 is 'SERIAL-9'
operator_dropped|officer .*: the package does not carry all its ledger entries
operators_all_dropped|its QA reasons do not say operator-unknown, but the package holds no operator entries
ledger_scan_swapped|is not the scan entry [0-9]* commits to
qa_reasons_edited|its QA reasons say operator-unknown, but the package holds some operator entries
TABLE

echo "== an archive kept since before the QA programme: its ledger of the first layout proves itself"
old=$work/old.sqlite
download "$old" 30 "$work/old.txt"
"$cli" archive calibration add --archive "$old" --instrument DISC0002 --certificate CAL-OLD --calibrated 2025-01-01 \
  --valid-until 2025-06-30 --by "Gas Lab" --file "$work/coa.pdf" >/dev/null || fail "calibration add"
"$cli" archive custody add --archive "$old" --instrument DISC0002 --holder "Patrol 5" --from 2025-01-01 >/dev/null
"$cli" archive check add --archive "$old" --instrument DISC0002 --kind accuracy-check --on 2025-01-02 \
  --result "0.401 against 0.400" --reference "Cylinder 2" --by "Sgt Nowak" >/dev/null || fail "check add"
# The file as version 5 left it: no log, the ledger's table of that
# version, each chain value of the first layout (its tag, then the fields
# that layout holds, as VERIFY.txt and the checker read them).
"$py" - "$old" <<'PY' || fail "the version 5 file could not be made"
import hashlib, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
def i64(v):
    return b"\xff" * 8 if v is None else int(v).to_bytes(8, "little", signed=True)
def text(t):
    b = (t or "").encode()
    return len(b).to_bytes(8, "little") + b
previous, chains = bytes(32), []
for r in db.execute("SELECT e.id, i.identifier, e.kind, e.supersedes, e.on_day, e.until_day, e.check_kind,"
                    " e.certificate, e.party, e.result, e.reference, e.reference_expiry, e.notes, e.scan_sha,"
                    " e.scan_name, e.entered_at, e.entered_by FROM ledger_entry e"
                    " JOIN instrument i ON i.id = e.instrument_id ORDER BY e.id"):
    (eid, instrument, kind, supersedes, on, until, check, certificate, party, result, reference, expiry, notes,
     scan, scan_name, at, by) = r
    data = (text("quillet ledger") + previous + i64(eid) + text(instrument) + i64(kind) + i64(supersedes) + i64(on) +
            i64(until) + i64(check) + text(certificate) + text(party) + text(result) + text(reference) +
            i64(expiry) + text(notes) + (scan or bytes(32)) + text(scan_name) + text(at) + text(by))
    previous = hashlib.sha256(data).digest()
    chains.append((previous, eid))
db.executescript("""
DROP TABLE log_secret; DROP TABLE log_leaf; DROP TABLE log_node; DROP TABLE log_head;
ALTER TABLE download DROP COLUMN new_gaps; ALTER TABLE download DROP COLUMN tree_size;
CREATE TABLE v5 (id INTEGER PRIMARY KEY AUTOINCREMENT, instrument_id INTEGER NOT NULL REFERENCES instrument(id),
    kind INTEGER NOT NULL, supersedes INTEGER REFERENCES ledger_entry(id), on_day INTEGER NOT NULL, until_day INTEGER,
    check_kind INTEGER NOT NULL DEFAULT 0, certificate TEXT NOT NULL DEFAULT '', party TEXT NOT NULL DEFAULT '',
    result TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reference_expiry INTEGER,
    notes TEXT NOT NULL DEFAULT '', scan_sha BLOB, scan_name TEXT NOT NULL DEFAULT '', entered_at TEXT NOT NULL,
    entered_by TEXT NOT NULL, chain BLOB NOT NULL);
INSERT INTO v5 SELECT id, instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party, result,
    reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain FROM ledger_entry;
""")
db.executemany("UPDATE v5 SET chain = ? WHERE id = ?", chains)
db.executescript("""
DROP TABLE ledger_entry;
ALTER TABLE v5 RENAME TO ledger_entry;
CREATE INDEX ledger_by_instrument ON ledger_entry(instrument_id, id);
CREATE UNIQUE INDEX ledger_superseded_once ON ledger_entry(supersedes) WHERE supersedes IS NOT NULL;
PRAGMA user_version = 5;
""")
db.commit()
PY
"$cli" archive verify --archive "$old" >"$work/old_verify.out" 2>&1 || fail "the version 5 file: $(cat "$work/old_verify.out")"
# The first write upgrades it and gives it its log.
"$details" "$old" 5 "Ewa Kos" "1 Street" "Road 1" "AB-1" "Traffic" || fail "the details could not be entered"
"$cli" archive disclose --archive "$old" --instrument DISC0002 --from 2025-01-01 --to 2025-01-20 \
  --out "$work/o.zip" >/dev/null 2>"$work/o.err" || fail "disclose of the upgraded file: $(cat "$work/o.err")"
unpack "$work/o.zip" "$work/o"
check "$work/o" || fail "the upgraded file's package: $(cat "$work/check.out")"
"$py" - "$work/o" <<'PY' || fail "the upgraded file's package holds no entry of the first layout"
import json, os, sys
os.chdir(sys.argv[1])
leaves = [l for l in json.load(open("proofs.json"))["leaves"] if l["kind"] == "ledger entry"]
first = (14).to_bytes(8, "little") + b"quillet ledger"  # the first layout's tag, not "quillet ledger 2"
assert len(leaves) == 3, leaves
assert all(bytes.fromhex(l["fields"][0][1])[:22] == first for l in leaves), leaves
PY
# An entry of the first layout edited in its row is refused as any other.
rm -rf "$work/t_old"; cp -r "$work/o" "$work/t_old"
"$py" "$work/forge.py" custody_edited "$work/t_old" || fail "the forgery of the upgraded file's package"
check "$work/t_old" && fail "an edited entry of the first layout passed: $(cat "$work/check.out")"
grep -q "FAILED: custody.csv: entry 2's cell 3 is 'Patrol 9'" "$work/check.out" || fail "$(tail -n1 "$work/check.out")"

echo "all proofs checks passed"
