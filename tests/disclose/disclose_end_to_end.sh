#!/usr/bin/env bash
# quillet-cli archive disclose as a court's expert meets its package: an
# archive built from quillet-sim's frames through quillet-cli download, with
# a ledger (a certificate with its scan, custody) and a subject's details;
# the package unpacked with Python's zipfile and checked with sha256sum -c,
# openssl cms -verify and its own verify_chain.py; a table of tamperings of
# the unpacked package, each caught by the check that should catch it;
# redaction searched for every subject text (the reports' text too); two
# runs compared but for their times; the reports: drawn by the PDF plug-in, left
# out past 200 records or without the plug-in, and said so; a table of bad
# input, each refused with its exit status and no file left behind; a
# damaged archive refused, or made despite it.
# Usage: disclose_end_to_end.sh BIN_DIR DETAILS_HELPER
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
# As on a server or over ssh: no display and no platform chosen for Qt, which
# the PDF plug-in draws each record's report with.
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
fail() { echo "FAIL: $*"; exit 1; }
arc=$work/a.sqlite

echo "== an archive from the simulator, a ledger with a scan, a subject's details"
"$sim" --records 210 --id DISC0001 >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 600); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
"$cli" download --archive "$arc" --port "$(head -n1 "$work/sim.out")" >/dev/null 2>"$work/dl.err" ||
  fail "download: $(cat "$work/dl.err")"
kill "$simpid"; simpid=
printf '%%PDF-1.4 the certificate scan\n' >"$work/scan.pdf"
"$cli" archive calibration add --archive "$arc" --instrument DISC0001 --certificate CAL-2025-1 \
  --calibrated 2025-01-01 --valid-until 2025-01-20 --by "Gas Lab" --file "$work/scan.pdf" >/dev/null
"$cli" archive calibration add --archive "$arc" --instrument DISC0001 --certificate CAL-2024-9 \
  --calibrated 2024-01-01 --valid-until 2024-06-30 >/dev/null  # valid on no record's day
"$cli" archive custody add --archive "$arc" --instrument DISC0001 --holder "Patrol 7" --from 2025-01-01 >/dev/null
# A subject's details, entered as the archive window enters them.
"$details" "$arc" 5 "Zygmunt Secretname" "12 Hiddenstreet" "Road 9" "XYZ-4321" "Traffic" ||
  fail "the details could not be entered"

# unpack ZIP DIR: Python's zipfile, as anyone would.
unpack() { rm -rf "$2"; mkdir -p "$2"; "$py" -m zipfile -e "$1" "$2"; }
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 30 \
  -subj /CN=records-office 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other_key.pem" -out "$work/other_cert.pem" -days 30 \
  -subj /CN=someone-else 2>/dev/null
cms_ok() { (cd "$1" && openssl cms -verify -binary -inform DER -in MANIFEST.sha256.p7s -content MANIFEST.sha256 \
  -CAfile "$work/cert.pem" -out /dev/null >/dev/null 2>&1); }
sums_ok() { (cd "$1" && sha256sum --quiet -c MANIFEST.sha256 >/dev/null 2>&1); }
chain_ok() { (cd "$1" && "$py" verify_chain.py >"$work/chain.out" 2>&1); }

echo "== a signed package of three records, not consecutive"
"$cli" archive disclose --archive "$arc" --record 20 --record 5 --record 7 --record 5 \
  --sign "$work/key.pem" --cert "$work/cert.pem" --out "$work/p.zip" >"$work/p.out" || fail "disclose"
grep -q "^3 record(s) disclosed" "$work/p.out" || fail "output: $(cat "$work/p.out")"
unpack "$work/p.zip" "$work/p"
(cd "$work/p" && sha256sum -c MANIFEST.sha256 >/dev/null) || fail "sha256sum -c"
cms_ok "$work/p" || fail "openssl cms -verify"
chain_ok "$work/p" || fail "verify_chain.py: $(cat "$work/chain.out")"
[[ $(tail -n1 "$work/chain.out") == "3 records, chain intact" ]] || fail "verify_chain.py said $(cat "$work/chain.out")"
# Every file is in the manifest; the scan is there under calibration/.
(cd "$work/p" && find . -type f ! -name MANIFEST.sha256 ! -name MANIFEST.sha256.p7s | sed 's|^\./||' | sort) \
  >"$work/files"
cut -c67- "$work/p/MANIFEST.sha256" | sort >"$work/listed"
cmp -s "$work/files" "$work/listed" || fail "the manifest does not list every file: $(diff "$work/files" "$work/listed")"
cmp -s "$work/p/calibration/"*-scan.pdf "$work/scan.pdf" || fail "the scan is not the certificate's"
"$py" - "$work/p" "$arc" <<'PY' || fail "the package's contents"
import csv, sqlite3, sys
d, arc = sys.argv[1], sys.argv[2]
rows = lambda n: list(csv.reader(open(f"{d}/{n}", newline="", encoding="utf-8-sig")))
rec = rows("records.csv")
h = rec[0]
assert [r[h.index("Record id")] for r in rec[1:]] == ["5", "7", "20"], rec
db = sqlite3.connect(arc)
frames = open(f"{d}/frames.bin", "rb").read()
for i, r in enumerate(rec[1:]):
    frame, chain = db.execute("SELECT frame, chain FROM record WHERE id=?", (int(r[h.index("Record id")]),)).fetchone()
    assert frames[i * 269:(i + 1) * 269] == bytes(frame)
    assert r[h.index("Chain")] == bytes(chain).hex()
# Records 5 and 7 were tested while CAL-2025-1 was valid, record 20 after it.
assert [r[h.index("Calibration")] for r in rec[1:]] == ["CAL-2025-1", "CAL-2025-1", ""], rec
assert rec[1][12] == "Zygmunt Secretname" and rec[1][8] == "XYZ-4321"
ch = rows("chain.csv")
assert [r[0] for r in ch[1:]] == [str(i) for i in range(5, 21)], ch
assert [r[0] for r in ch[1:] if r[1] == "yes"] == ["5", "7", "20"]
cal = rows("calibration.csv")
assert [r[2] for r in cal[1:]] == ["CAL-2025-1"], cal
assert [r[2] for r in rows("custody.csv")[1:]] == ["Patrol 7"]
# records.xlsx, where the build has it (DICTIONARY.txt says so), is the same table.
import os
if "records.xlsx - the same table" in open(f"{d}/DICTIONARY.txt").read():
    import openpyxl
    sheet = openpyxl.load_workbook(f"{d}/records.xlsx", read_only=True)["Records"]
    cells = [[c if c is not None else "" for c in r] for r in sheet.iter_rows(values_only=True)]
    assert cells == rec, (cells[:2], rec[:2])
else:
    assert not os.path.exists(f"{d}/records.xlsx")
dl = rows("downloads.csv")
assert len(dl) == 2 and dl[1][dl[0].index("Head")].startswith("#210:"), dl
PY
echo "== its reports, as the archive window prints them"
for id in 5 7 20; do [[ -s "$work/p/reports/$id.pdf" ]] || fail "no report of record $id"; done
pdftotext "$work/p/reports/5.pdf" - >"$work/report5.txt"
grep -q "000005" "$work/report5.txt" && grep -q "Zygmunt Secretname" "$work/report5.txt" ||
  fail "report 5 is not record 5's: $(cat "$work/report5.txt")"
grep -q "CAL-2025-1" "$work/report5.txt" || fail "report 5 has no calibration line"
grep -q "$(sed -n 2p "$work/p/records.csv" | "$py" -c 'import csv,sys; print(next(csv.reader(sys.stdin))[15])')" \
  "$work/report5.txt" || fail "report 5's footer does not name the frame's SHA-256"
pdftotext "$work/p/reports/20.pdf" - | grep -q "Not covered by a valid calibration" || fail "report 20's calibration line"
grep -q "reports/ID.pdf is the one-record report" "$work/p/VERIFY.txt" || fail "VERIFY.txt on the reports"

echo "== two runs give the same files but for when each was made; the zip and the signature carry that time"
before=$(date -u +%s)
"$cli" archive disclose --archive "$arc" --record 5 --record 7 --record 20 \
  --sign "$work/key.pem" --cert "$work/cert.pem" --out "$work/p2.zip" >/dev/null
after=$(date -u +%s)
unpack "$work/p2.zip" "$work/p2"
"$py" - "$work/p" "$work/p2" "$work/p2.zip" "$before" "$after" <<'PY' || fail "two runs"
import json, os, sys, time, zipfile
a, b, z, before, after = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
timed = {"statement.json", "STATEMENT.txt", "proofs.json", "MANIFEST.sha256", "MANIFEST.sha256.p7s"}
for root, _, files in os.walk(a):
    for f in files:
        name = os.path.relpath(os.path.join(root, f), a)
        if name not in timed:
            assert open(os.path.join(a, name), "rb").read() == open(os.path.join(b, name), "rb").read(), name
sa, sb = json.load(open(f"{a}/statement.json")), json.load(open(f"{b}/statement.json"))
made = sb.pop("made_at"); sa.pop("made_at")
assert sa == sb, (sa, sb)
pa, pb = json.load(open(f"{a}/proofs.json")), json.load(open(f"{b}/proofs.json"))
assert pb["tree_head"].pop("taken_at") == made; pa["tree_head"].pop("taken_at")
assert pa == pb
stamp = time.mktime(time.strptime(made[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
assert before - 1 <= stamp <= after + 1, (made, before, after)
for info in zipfile.ZipFile(z).infolist():
    t = time.mktime(info.date_time + (0, 0, -1))  # a zip's time is local
    assert before - 2 <= t <= after + 2, (info.filename, info.date_time)
PY
(cd "$work/p2" && openssl cms -cmsout -print -inform DER -in MANIFEST.sha256.p7s) | grep -q signingTime ||
  fail "the signature carries no signing time"
grep -q '"signer": "CN=records-office"' "$work/p2/statement.json" || fail "the statement does not name the signer"

echo "== one instrument's every day: 210 records, no reports past 200, the heads in range checked"
"$cli" archive disclose --archive "$arc" --instrument DISC0001 --from 2000-01-01 --to 2099-12-31 \
  --out "$work/i.zip" >"$work/i.out" || fail "disclose by instrument"
grep -q "^210 record(s) disclosed" "$work/i.out" || fail "$(cat "$work/i.out")"
grep -q "reports: none: the package holds 210 records, more than 200" "$work/i.out" || fail "$(cat "$work/i.out")"
unpack "$work/i.zip" "$work/i"
chain_ok "$work/i" || fail "verify_chain.py on the instrument's package: $(cat "$work/chain.out")"
[[ $(tail -n1 "$work/chain.out") == "210 records, chain intact" ]] || fail "$(cat "$work/chain.out")"
[[ ! -e "$work/i/reports" ]] || fail "reports past 200 records"
grep -q "more than 200" "$work/i/VERIFY.txt" || fail "VERIFY.txt does not say why there are no reports"
[[ ! -e "$work/i/MANIFEST.sha256.p7s" ]] || fail "an unsigned package has a signature"
# The download's head (#210) is in this package's chain: a head changed,
# the manifest made again, is named.
# Its first digit made another (a head that began with 0 was left as it was).
cp "$work/i/downloads.csv" "$work/downloads.before"
sed -i 's/#210:0/#210:1/;t;s/#210:[0-9a-f]/#210:0/' "$work/i/downloads.csv"
! cmp -s "$work/downloads.before" "$work/i/downloads.csv" || fail "the download's head #210 was not changed"
(cd "$work/i" && find . -type f ! -name 'MANIFEST*' | sed 's|^\./||' | sort | xargs sha256sum >MANIFEST.sha256)
chain_ok "$work/i" && fail "a download's head that is not in the chain passed"
grep -q "download 1's Head is '$(sed -n 's/.*\(#210:[0-9a-f]*\).*/\1/p' "$work/i/downloads.csv")'" "$work/chain.out" ||
  fail "$(cat "$work/chain.out")"

echo "== without the PDF plug-in the package is made, and says it has no reports"
mkdir -p "$work/bare"
cp "$cli" "$work/bare/"
"$work/bare/quillet-cli" archive disclose --archive "$arc" --record 5 --out "$work/bare.zip" >"$work/bare.out" ||
  fail "without the plug-in: $(cat "$work/bare.out")"
grep -q "reports: none: .*plug-in" "$work/bare.out" || fail "$(cat "$work/bare.out")"
unpack "$work/bare.zip" "$work/bare_p"
[[ ! -e "$work/bare_p/reports" ]] && grep -q "Reports: none: .*plug-in" "$work/bare_p/VERIFY.txt" ||
  fail "the package does not say why it has no reports"

echo "== tamperings, each caught by its check"
# tamper NAME COMMAND EXPECT...: a copy of the signed package, COMMAND run in
# it, then each check must give what EXPECT says (sums/cms/chain =ok or =fail).
tamper() {
  local name=$1 command=$2; shift 2
  local t=$work/t_$name
  rm -rf "$t"; cp -r "$work/p" "$t"
  (cd "$t" && eval "$command")
  ! diff -rq "$work/p" "$t" >/dev/null || fail "tampering '$name' changed nothing"
  for expect in "$@"; do
    local check=${expect%=*} want=${expect#*=} got=ok
    case $check in
      sums) sums_ok "$t" || got=fail ;;
      cms) cms_ok "$t" || got=fail ;;
      chain) chain_ok "$t" || got=fail ;;
    esac
    [[ $got == "$want" ]] || fail "tampering '$name': $check gave $got, not $want ($(cat "$work/chain.out"))"
  done
}
flip() { "$py" -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])); b=f.read(1); f.seek(int(sys.argv[2])); f.write(bytes([b[0]^1]))' "$@"; }
remanifest() { grep -v 'MANIFEST' <(find . -type f | sed 's|^\./||' | sort) | xargs sha256sum >MANIFEST.sha256; }
tamper frame_byte 'flip frames.bin 300' sums=fail chain=fail
# The same byte changed in the frame and its hex, the manifest made again:
# the signature and the frame's SHA-256 catch it.
tamper frame_and_manifest 'flip frames.bin 311; "$py" -c "
import csv,sys
rows=list(csv.reader(open(\"records.csv\",newline=\"\",encoding=\"utf-8-sig\")))
i=rows[0].index(\"Frame\"); rows[2][i]=open(\"frames.bin\",\"rb\").read()[269:538].hex()
w=csv.writer(open(\"records.csv\",\"w\",newline=\"\",encoding=\"utf-8-sig\"),lineterminator=\"\r\n\"); w.writerows(rows)"; remanifest' \
  sums=ok cms=fail chain=fail
tamper csv_cell 'sed -i "s/0\.185 mg\/L/0.085 mg\/L/" records.csv' sums=fail chain=fail
tamper csv_cell_remanifest 'sed -i "s/Patrol 7/Patrol 8/" custody.csv; remanifest' sums=ok cms=fail chain=fail
# One hex digit of a chain value, and the first digit of a manifest line.
digit() { "$py" -c 'import sys; p,l,c=sys.argv[1],int(sys.argv[2]),int(sys.argv[3]); b=open(p,"rb").read().split(b"\n"); x=b[l][c:c+1]; b[l]=b[l][:c]+(b"1" if x!=b"1" else b"2")+b[l][c+1:]; open(p,"wb").write(b"\n".join(b))' "$@"; }
tamper chain_value 'digit chain.csv 3 -3' sums=fail chain=fail
tamper removed_file 'rm custody.csv' sums=fail chain=fail
tamper manifest_line 'digit MANIFEST.sha256 0 0' sums=fail cms=fail
tamper other_signer 'openssl cms -sign -binary -outform DER -noattr -in MANIFEST.sha256 -signer "$work/other_cert.pem" \
  -inkey "$work/other_key.pem" -out MANIFEST.sha256.p7s' sums=ok cms=fail chain=ok

echo "== redaction leaves no subject text anywhere"
"$cli" archive disclose --archive "$arc" --record 5 --record 7 --record 20 --redact \
  --sign "$work/key.pem" --cert "$work/cert.pem" --out "$work/r.zip" >/dev/null || fail "disclose --redact"
unpack "$work/r.zip" "$work/r"
sums_ok "$work/r" && cms_ok "$work/r" || fail "the redacted package's manifest or signature"
chain_ok "$work/r" || fail "verify_chain.py on the redacted package: $(cat "$work/chain.out")"
grep -q "3 records, chain values consistent" "$work/chain.out" || fail "$(cat "$work/chain.out")"
grep -q "cannot be recomputed" "$work/chain.out" || fail "verify_chain.py does not say what it cannot check"
grep -q "cannot offer" "$work/r/VERIFY.txt" || fail "VERIFY.txt does not say what a redacted package cannot offer"
"$py" - "$work/r" "$work/r.zip" "$arc" <<'PY' || fail "redaction"
import os, sqlite3, sys, zipfile
d, z, arc = sys.argv[1:]
texts = [b"Zygmunt", b"Secretname", b"Hiddenstreet", b"XYZ-4321"]
for (lic,) in sqlite3.connect(arc).execute("SELECT license FROM record WHERE id IN (5,7,20)"):
    assert lic, "the simulator's records carry licence numbers"
    texts.append(lic.encode())
blobs = {z: open(z, "rb").read()}
for name in zipfile.ZipFile(z).namelist():
    blobs[z + ":" + name] = zipfile.ZipFile(z).read(name)
for root, _, files in os.walk(d):
    for f in files:
        blobs[os.path.join(root, f)] = open(os.path.join(root, f), "rb").read()
for where, data in blobs.items():
    for t in texts:
        assert t not in data and t.hex().encode() not in data, f"{t!r} in {where}"
import subprocess
for f in os.listdir(os.path.join(d, "reports")):
    blobs["text of " + f] = subprocess.run(["pdftotext", os.path.join(d, "reports", f), "-"],
                                            capture_output=True, check=True).stdout
assert len(os.listdir(os.path.join(d, "reports"))) == 3
frames = open(os.path.join(d, "frames.bin"), "rb").read()
assert all(frames[i * 269 + 191:i * 269 + 210] == bytes(19) for i in range(3))
assert b"Road 9" in blobs[os.path.join(d, "records.csv")]  # the place of test stays
PY

echo "== bad input: a message, its exit status, no file left"
"$cli" archive disclose --archive "$arc" --record 5 --out "$work/readonly.zip" >/dev/null
chmod a-w "$work/readonly.zip"
cp "$work/readonly.zip" "$work/readonly.before"
printf 'not a key\n' >"$work/bad_key.pem"
mkdir -p "$work/out"
while IFS='|' read -r name want args; do
  out=$work/out/$name.zip
  set +e
  eval "\"$cli\" archive disclose --archive \"$arc\" $args --out \"$out\"" >/dev/null 2>"$work/bad.err"
  rc=$?
  set -e
  [[ $rc == "$want" ]] || fail "$name: exit $rc, not $want ($(cat "$work/bad.err"))"
  [[ -s "$work/bad.err" ]] || fail "$name: no message"
  [[ ! -e $out ]] || fail "$name: a file was left at --out"
  [[ -z $(ls -A "$work/out") ]] || fail "$name: left $(ls -A "$work/out")"
done <<TABLE
no_record|2|--record 999
no_records_in_days|2|--instrument DISC0001 --from 2030-01-01 --to 2030-12-31
unknown_instrument|2|--instrument NOSUCH01 --from 2025-01-01 --to 2025-12-31
date_not_a_day|2|--instrument DISC0001 --from 2025-02-30 --to 2025-12-31
date_not_read|2|--instrument DISC0001 --from 01/02/2025 --to 2025-12-31
record_not_a_number|2|--record five
sign_without_cert|2|--record 5 --sign $work/key.pem
unreadable_key|3|--record 5 --sign $work/no_such_key.pem --cert $work/cert.pem
not_a_key|3|--record 5 --sign $work/bad_key.pem --cert $work/cert.pem
key_not_the_certificates|3|--record 5 --sign $work/other_key.pem --cert $work/cert.pem
TABLE
set +e
"$cli" archive disclose --archive "$arc" --record 5 --out "$work/no/such/folder/p.zip" >/dev/null 2>"$work/bad.err"
rc=$?
set -e
[[ $rc == 3 && -s "$work/bad.err" ]] || fail "an output folder that is not there: exit $rc"
cp "$arc" "$work/arc.before"
ln -s "$arc" "$work/link-to-archive.zip"
for out in "$arc" "$work/link-to-archive.zip"; do
  set +e
  "$cli" archive disclose --archive "$arc" --record 5 --out "$out" >/dev/null 2>"$work/bad.err"
  rc=$?
  set -e
  [[ $rc == 2 ]] && grep -q "the archive file itself" "$work/bad.err" || fail "--out $out over the archive: exit $rc"
  cmp -s "$arc" "$work/arc.before" || fail "the archive was written over"
done
# An archive with records missing from its chain (a delete with the sqlite3
# shell) gives no package: archive verify's finding is named, exit 5.
"$py" - "$arc" "$work/holed.sqlite" <<'PY'
import sqlite3, sys
d = sqlite3.connect(sys.argv[2])
sqlite3.connect(sys.argv[1]).backup(d)
d.execute("DELETE FROM record WHERE id = 6")
d.commit()
PY
while IFS='|' read -r missing args; do
  set +e
  eval "\"$cli\" archive disclose --archive \"$work/holed.sqlite\" $args --out \"$work/out/holed.zip\"" \
    >/dev/null 2>"$work/bad.err"
  rc=$?
  set -e
  [[ $rc == 5 ]] && grep -q "the archive does not verify: .*record #$missing is missing" "$work/bad.err" &&
    grep -q -- "--despite-damage" "$work/bad.err" ||
    fail "record $missing missing from the chain: exit $rc ($(cat "$work/bad.err"))"
  [[ -z $(ls -A "$work/out") ]] || fail "a package of a holed chain was left"
done <<TABLE
6|--record 7
6|--record 5 --record 7
TABLE
# Asked to, it makes the package all the same: the statement names the
# damage, and the checker says so and fails.
"$cli" archive disclose --archive "$work/holed.sqlite" --record 5 --despite-damage --out "$work/holed.zip" \
  >/dev/null 2>"$work/bad.err" || fail "--despite-damage: $(cat "$work/bad.err")"
grep -q "made despite the damage" "$work/bad.err" || fail "--despite-damage said $(cat "$work/bad.err")"
unpack "$work/holed.zip" "$work/holed"
grep -q "record #6 is missing" "$work/holed/statement.json" && grep -q "DAMAGED" "$work/holed/STATEMENT.txt" ||
  fail "the statement does not name the damage"
chain_ok "$work/holed" && fail "the checker passed a package made from a damaged archive"
grep -q "THE ARCHIVE WAS DAMAGED when the package was made: .*record #6 is missing" "$work/chain.out" ||
  fail "the checker said $(cat "$work/chain.out")"
# A read-only package is refused (for root too) and left as it was.
set +e
"$cli" archive disclose --archive "$arc" --record 5 --out "$work/readonly.zip" >/dev/null 2>"$work/bad.err"
rc=$?
set -e
[[ $rc == 3 ]] || fail "a read-only output: exit $rc"
cmp -s "$work/readonly.zip" "$work/readonly.before" || fail "a read-only output was changed"
echo "all disclosure checks passed"
