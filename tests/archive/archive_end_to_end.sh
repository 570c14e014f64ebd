#!/usr/bin/env bash
# The archive as people meet it: quillet-cli downloading from quillet-sim into
# an archive file, listing, exporting and verifying it, and what the real
# world does to it: a second download of the same records, an instrument whose
# memory was cleared, a kill in the middle of a download, two downloads at
# once, a changed byte, another program holding the file (and a request to
# end while records wait for it), a read-only disk and a full one.
# Usage: archive_end_to_end.sh BIN_DIR [busy|disks]
#   without a part: everything but the busy archive and the two disks;
#   with "busy": another program holding the file, records waiting for it;
#   with "disks": the read-only and the full disk, each a small tmpfs mounted
#   in a private mount namespace, so the machine's own mounts are never
#   touched. Where no such namespace can be made (neither root nor a user
#   allowed user namespaces) it says why and exits with 77, which CTest
#   reports as skipped.
set -euo pipefail
bin=$1
part=${2:-main}
cli=$bin/quillet-cli
sim=$bin/quillet-sim
py=/usr/bin/python3
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data
fail() { echo "FAIL: $*"; exit 1; }

# start_sim NAME ARGS...: runs quillet-sim, puts its device path in $device.
start_sim() {
  local name=$1; shift
  "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  sims+=($!)
  for _ in $(seq 600); do [[ -s "$work/$name.out" ]] && break; sleep 0.05; done
  device=$(head -n1 "$work/$name.out")
  [[ -e "$device" ]] || fail "simulator $name gave no device: '$device'"
}

# sql FILE QUERY: one value from the archive, read as another program would.
sql() { "$py" -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$@"; }

# hold_lock FILE SECONDS: another program holds the archive's write lock, as
# a sqlite3 shell's open transaction does; $lock_pid, and FILE.held once held.
hold_lock() {
  "$py" -c 'import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN IMMEDIATE")
open(sys.argv[1] + ".held", "w").close()
time.sleep(float(sys.argv[2]))
c.execute("ROLLBACK")' "$1" "$2" &
  lock_pid=$!
  for _ in $(seq 200); do [[ -e "$1.held" ]] && break; sleep 0.05; done
  rm -f "$1.held"
}

# The read-only disk and the full one: small tmpfs mounts in a private mount
# namespace. An unprivileged user needs a user namespace for it; root makes a
# plain mount namespace. util-linux's unshare makes every mount private in the
# new namespace first, so that nothing mounted there shows outside it; in a
# chroot the root is not a mount and that step fails: there the mounts are
# kept as they are, which is safe only when none is shared with another
# namespace (no "shared:" in mountinfo), and checked afterwards.
disk_checks() {
  private=()
  if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
    private=(unshare --mount)
  elif unshare --user --map-root-user --mount true 2>/dev/null; then
    private=(unshare --user --map-root-user --mount)
  elif [[ $(id -u) -eq 0 ]] && unshare --mount --propagation unchanged true 2>/dev/null; then
    if grep -q ' shared:' /proc/self/mountinfo; then
      echo "SKIP: the mounts here are shared with another mount namespace and cannot be made private" \
           "(a chroot), so a tmpfs mounted for the test would show outside it"
      exit 77
    fi
    private=(unshare --mount --propagation unchanged)
  else
    if [[ $(id -u) -eq 0 ]]; then
      why="root may not make a mount namespace here (a container without CAP_SYS_ADMIN?)"
    else
      why="not root, and user namespaces are not allowed"
    fi
    echo "SKIP: no private mount namespace can be made here: $why; the read-only and full disks" \
         "need a file system of their own"
    exit 77
  fi
  echo "(private mounts: ${private[*]})"
  mkdir -p "$work/ro" "$work/full"
  leaked() {
    if grep -qF " $work/" /proc/self/mountinfo; then
      umount -l "$work/ro" "$work/full" 2>/dev/null || true
      fail "a test mount showed outside its namespace"
    fi
  }
  export cli py work

  echo "== a read-only disk: the download completes, the archive failure is reported"
  start_sim ro --records 200 --id RO000001
  export device
  "${private[@]}" bash -c '
    set -e
    mount -t tmpfs -o size=8m tmpfs "$work/ro"
    "$cli" download --archive "$work/ro/archive.sqlite" --port "$device" >/dev/null 2>&1
    mount -o remount,ro "$work/ro"
    set +e
    "$cli" download --archive "$work/ro/archive.sqlite" --port "$device" >"$work/ro.tsv" 2>"$work/ro.err"
    echo $? >"$work/ro.rc"'
  leaked
  [[ $(cat "$work/ro.rc") -eq 5 ]] || fail "read-only archive: exit $(cat "$work/ro.rc"): $(cat "$work/ro.err")"
  [[ $(wc -l <"$work/ro.tsv") -eq 201 ]] || fail "read-only archive stopped the download"
  grep -qF "The archive \"$work/ro/archive.sqlite\" cannot be " "$work/ro.err" &&
    grep -qF ": the file or its folder is read-only" "$work/ro.err" ||
    fail "read-only not reported with the file: $(cat "$work/ro.err")"
  grep -q "200 record(s), 0 new in the archive" "$work/ro.err" || fail "read-only summary: $(cat "$work/ro.err")"

  echo "== a full disk: the download completes, the archive failure is reported"
  start_sim full --records 10000 --id FULL0001 --delivery burst
  export device
  "${private[@]}" bash -c '
    mount -t tmpfs -o size=1m tmpfs "$work/full" || exit
    "$cli" download --archive "$work/full/archive.sqlite" --port "$device" >"$work/full.tsv" 2>"$work/full.err"
    echo $? >"$work/full.rc"
    "$py" -c "import sqlite3; print(sqlite3.connect(\"$work/full/archive.sqlite\").execute(\"PRAGMA integrity_check\").fetchone()[0])" >"$work/full.ic" 2>&1'
  leaked
  [[ $(cat "$work/full.rc") -eq 5 ]] || fail "full disk: exit $(cat "$work/full.rc"): $(cat "$work/full.err")"
  [[ $(wc -l <"$work/full.tsv") -eq 10001 ]] || fail "a full disk stopped the download: $(wc -l <"$work/full.tsv")"
  grep -qF "The archive \"$work/full/archive.sqlite\" cannot be written: the disk is full." "$work/full.err" ||
    fail "full disk not reported as such: $(cat "$work/full.err")"
  [[ $(cat "$work/full.ic") == ok ]] || fail "integrity after a full disk: $(cat "$work/full.ic")"
  echo "the read-only and full disks are reported, the downloads complete"
}
# The busy archive, a part of its own: most of its time is spent waiting
# for another program's lock, so it runs beside the other parts.
busy_checks() {
  echo "== a busy archive: the records wait and are archived; asked to end, they are set aside"
  start_sim busy --records 300 --id BUSY0001
  "$cli" download --archive "$work/busy.sqlite" --port "$device" >/dev/null 2>/dev/null || fail "busy: first download"
  hold_lock "$work/busy.sqlite" 8
  "$cli" download --archive "$work/busy.sqlite" --port "$device" >/dev/null 2>"$work/busy_cli.err" ||
    fail "a busy archive that came free: $(cat "$work/busy_cli.err")"
  wait "$lock_pid"
  grep -q "archive busy: [0-9]* records waiting" "$work/busy_cli.err" || fail "the wait was not said: $(cat "$work/busy_cli.err")"
  grep -q "300 record(s), 0 new in the archive" "$work/busy_cli.err" || fail "busy summary: $(cat "$work/busy_cli.err")"
  grep -q "^quillet-cli: receipt: archive [0-9a-f]\{32\}, head #300:[0-9a-f]\{64\}$" "$work/busy_cli.err" ||
    fail "no receipt: $(cat "$work/busy_cli.err")"
  head=$(sed -n 's/.*head \(#300:[0-9a-f]*\)$/\1/p' "$work/busy_cli.err")
  "$cli" archive verify --archive "$work/busy.sqlite" --head "$head" >"$work/bv.txt" 2>&1 || fail "verify: $(cat "$work/bv.txt")"
  grep -qx "head $head reached" "$work/bv.txt" || fail "the receipt's head: $(cat "$work/bv.txt")"

  start_sim held --records 150 --id HELD0001
  hold_lock "$work/busy.sqlite" 120
  "$cli" download --archive "$work/busy.sqlite" --port "$device" >/dev/null 2>"$work/held_cli.err" &
  cli_pid=$!
  for _ in $(seq 600); do grep -q "archive busy: 150 records waiting" "$work/held_cli.err" && break; sleep 0.05; done
  grep -q "archive busy: 150 records waiting" "$work/held_cli.err" || fail "no wait said: $(cat "$work/held_cli.err")"
  kill -TERM "$cli_pid"
  rc=0; wait "$cli_pid" || rc=$?
  kill "$lock_pid" 2>/dev/null || true; wait "$lock_pid" 2>/dev/null || true
  [[ $rc -eq 5 ]] || fail "ended while records waited: exit $rc: $(cat "$work/held_cli.err")"
  side=$(sed -n 's/.*were set aside in "\(.*\)"; the next.*/\1/p' "$work/held_cli.err")
  [[ -f "$side" && $(stat -c %a "$side") == 600 && "$side" == "$work/busy.sqlite.waiting-"* ]] ||
    fail "side file: '$side': $(cat "$work/held_cli.err")"
  start_sim next --records 5 --id NEXT0001
  "$cli" download --archive "$work/busy.sqlite" --port "$device" >/dev/null 2>"$work/next_cli.err" ||
    fail "the next download: $(cat "$work/next_cli.err")"
  grep -qF "150 record(s) set aside earlier in \"$side\" were taken into the archive, 150 of them new" "$work/next_cli.err" ||
    fail "the side file was not taken in: $(cat "$work/next_cli.err")"
  [[ ! -e "$side" ]] || fail "the side file is still there"
  [[ $(sql "$work/busy.sqlite" "SELECT count(*) FROM record") -eq 455 ]] || fail "records after the take-in"
  [[ $(sql "$work/busy.sqlite" "SELECT ended_how FROM download WHERE instrument = 'HELD0001'") -eq 1 ]] ||
    fail "the set-aside download did not keep how it ended"
  "$cli" archive verify --archive "$work/busy.sqlite" >"$work/bv2.txt" 2>&1 || fail "verify: $(cat "$work/bv2.txt")"
}
if [[ $part == busy ]]; then
  busy_checks
  echo "the busy archive's checks passed"
  exit 0
fi
if [[ $part == disks ]]; then
  disk_checks
  exit 0
fi

echo "== the default archive, a download twice, then the same numbers with new dates"
"$sim" --records 40 --id E2E00001 --save "$work/first.frames" >/dev/null
"$py" - "$work/first.frames" "$work/cleared.frames" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for at in range(0, len(data), 269):
    data[at + 20:at + 22] = b"26"  # another year: the instrument's memory was cleared
open(sys.argv[2], "wb").write(data)
PY
start_sim first --file "$work/first.frames" --id E2E00001 --delivery noisy
"$cli" download --port "$device" >"$work/t1.tsv" 2>"$work/e1.txt" || fail "download: $(cat "$work/e1.txt")"
grep -q "40 record(s), 40 new in the archive" "$work/e1.txt" || fail "first summary: $(cat "$work/e1.txt")"
"$cli" download --port "$device" >/dev/null 2>"$work/e2.txt" || fail "second download"
grep -q "40 record(s), 0 new in the archive" "$work/e2.txt" || fail "second summary: $(cat "$work/e2.txt")"
"$cli" download --no-archive --port "$device" >/dev/null 2>"$work/e3.txt" || fail "--no-archive"
grep -q "40 record(s)$" "$work/e3.txt" || fail "--no-archive summary: $(cat "$work/e3.txt")"
archive=$XDG_DATA_HOME/quillet/archive.sqlite
[[ $(stat -c %a "$archive") == 600 && $(stat -c %a "$(dirname "$archive")") == 700 ]] ||
  fail "archive modes: $(stat -c '%a %n' "$archive" "$(dirname "$archive")")"
start_sim cleared --file "$work/cleared.frames" --id E2E00001
"$cli" download --port "$device" >/dev/null 2>"$work/e4.txt" || fail "cleared download"
grep -q "40 record(s), 40 new in the archive" "$work/e4.txt" || fail "cleared summary: $(cat "$work/e4.txt")"

echo "== list, CSV, export, verify"
"$cli" archive list >"$work/list.tsv"
[[ $(wc -l <"$work/list.tsv") -eq 81 ]] || fail "list lines: $(wc -l <"$work/list.tsv")"
"$cli" archive list --from 2026-01-01 --to 2026-12-31 --search e2e00001 >"$work/list2026.tsv"
[[ $(wc -l <"$work/list2026.tsv") -eq 41 ]] || fail "2026 list lines: $(wc -l <"$work/list2026.tsv")"
"$cli" archive list --csv >"$work/list.csv"
"$cli" archive export --csv "$work/export.csv" >/dev/null
cmp -s "$work/list.csv" "$work/export.csv" || fail "export --csv differs from list --csv"
"$cli" archive export --xls "$work/export.xls" >/dev/null
"$py" - "$work/list.tsv" "$work/list.csv" "$work/export.xls" "$work/first.frames" <<'PY'
import csv, hashlib, sys, xlrd
tsv = [line.rstrip("\n").split("\t") for line in open(sys.argv[1], encoding="utf-8")]
raw = open(sys.argv[2], "rb").read()
assert raw.startswith(b"\xef\xbb\xbf"), "CSV without a byte-order mark"
assert raw.count(b"\r\n") == len(tsv) and raw.count(b"\n") == len(tsv), "CSV lines must end in CRLF"
rows = list(csv.reader(open(sys.argv[2], encoding="utf-8-sig", newline="")))
assert rows == tsv, "CSV and tab-separated listings differ"
assert tsv[0][-4:] == ["Archived", "SHA-256", "Calibration", "QA"] and len(tsv[0]) == 18, tsv[0]
# Ordered by instrument, record number, archive time; numbered as listed.
keys = [(r[1], r[2], r[14]) for r in tsv[1:]]
assert keys == sorted(keys), "not in the listing order"
assert [r[0] for r in tsv[1:]] == [str(i) for i in range(1, len(tsv))]
# The SHA-256 column is the hash of the frame as the instrument sent it.
frames = open(sys.argv[4], "rb").read()
digests = {hashlib.sha256(frames[i:i + 269]).hexdigest() for i in range(0, len(frames), 269)}
assert digests <= {r[15] for r in tsv[1:]}, "a sent frame's SHA-256 is missing"
sheet = xlrd.open_workbook(sys.argv[3]).sheet_by_name("Records")
assert [[sheet.cell_value(r, c) for c in range(18)] for r in range(sheet.nrows)] == tsv
print("list, CSV and workbook agree:", len(tsv) - 1, "records")
PY
"$cli" archive verify >"$work/v.txt" || fail "verify of a sound archive"
grep -qx "80 records intact" "$work/v.txt" || fail "verify says: $(cat "$work/v.txt")"

echo "== the instrument ledger"
# The first 40 records are of 2025, the cleared memory's 40 of 2026.
"$cli" archive calibration add --instrument E2E00001 --certificate E2E-2025 --calibrated 2025-01-01 \
  --valid-until 2025-12-31 >/dev/null || fail "calibration add"
[[ $("$cli" archive list --not-covered | wc -l) -eq 41 ]] || fail "not covered: $("$cli" archive list --not-covered | wc -l)"
[[ $("$cli" archive list | grep -c $'\tE2E-2025\t') -eq 40 ]] || fail "covered records do not name the certificate"
[[ -z $("$cli" archive gaps --instrument E2E00001) ]] || fail "gaps in 1 to 40"
"$cli" archive instruments | grep -q $'^E2E00001\t80\t000001\t000040\t0\t' || fail "instruments: $("$cli" archive instruments)"
set +e
"$cli" archive calibration add --instrument NOSUCH01 --certificate X --calibrated 2025-01-01 2>/dev/null; rc=$?
set -e
[[ $rc -eq 2 ]] || fail "a calibration of an unknown instrument exited $rc"
"$cli" archive verify >"$work/v.txt" || fail "verify after the ledger entry"

echo "== a changed byte is found"
cp "$archive" "$work/tampered.sqlite"
"$py" -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("UPDATE record SET officer = officer || ? WHERE id = 17", ("x",)); c.commit()' "$work/tampered.sqlite"
set +e
"$cli" archive verify --archive "$work/tampered.sqlite" >"$work/v2.txt" 2>"$work/v2.err"; rc=$?
set -e
[[ $rc -eq 5 ]] || fail "verify of a changed archive exited $rc"
grep -q "damaged at record 17" "$work/v2.err" && grep -q "officer" "$work/v2.err" ||
  fail "verify does not name the record: $(cat "$work/v2.err")"

echo "== SIGKILL in the middle of a 10,000-record download"
"$sim" --records 10000 --id KILL0001 --save "$work/kill.frames" >/dev/null
start_sim kill --file "$work/kill.frames" --id KILL0001 --pause-us 300
"$cli" download --archive "$work/kill.sqlite" --port "$device" >/dev/null 2>&1 &
cli_pid=$!
for _ in $(seq 600); do
  n=$(sql "$work/kill.sqlite" "SELECT count(*) FROM record" 2>/dev/null || echo 0)
  [[ $n -ge 300 ]] && break
  sleep 0.05
done
kill -KILL "$cli_pid"
wait "$cli_pid" 2>/dev/null || true
[[ $(sql "$work/kill.sqlite" "PRAGMA integrity_check") == ok ]] || fail "integrity_check after the kill"
"$cli" archive verify --archive "$work/kill.sqlite" >"$work/kv.txt" || fail "verify after the kill: $(cat "$work/kv.txt")"
"$py" - "$work/kill.sqlite" "$work/kill.frames" <<'PY'
import sqlite3, sys
stored = [bytes(r[0]) for r in sqlite3.connect(sys.argv[1]).execute("SELECT frame FROM record ORDER BY id")]
sent = open(sys.argv[2], "rb").read()
assert 0 < len(stored) < 10000, "the kill came too late to test anything: %d records" % len(stored)
for i, frame in enumerate(stored):
    assert frame == sent[i * 269:(i + 1) * 269], "record %d is not the %dth frame sent" % (i + 1, i + 1)
print("after the kill: the first", len(stored), "frames sent, in order, no gap")
PY

echo "== two downloads into one archive at once"
start_sim two_a --records 3000 --id TWO00001 --pause-us 50
dev_a=$device
start_sim two_b --records 3000 --id TWO00002 --pause-us 50
dev_b=$device
"$cli" download --archive "$work/two.sqlite" --port "$dev_a" >/dev/null 2>"$work/ta.err" & pa=$!
"$cli" download --archive "$work/two.sqlite" --port "$dev_b" >/dev/null 2>"$work/tb.err" & pb=$!
wait "$pa" || fail "first of two: $(cat "$work/ta.err")"
wait "$pb" || fail "second of two: $(cat "$work/tb.err")"
for err in "$work/ta.err" "$work/tb.err"; do
  grep -q "3000 record(s), 3000 new in the archive" "$err" || fail "summary of $(basename "$err"): $(cat "$err")"
  # The two take turns at the file. On a machine busy enough that one waits
  # past the writer's bound for the other's commit, the download says so
  # ("archive busy: N records waiting", the note the busy-archive case below
  # checks) and archives them afterwards, as the counts here show; what must
  # never reach the user is SQLite's own lock error or a failing archive.
  ! grep -qi "locked\|archive failing\|cannot be" "$err" || fail "a lock reached the user: $(cat "$err")"
done
[[ $(sql "$work/two.sqlite" "SELECT count(*) FROM record") -eq 6000 ]] || fail "records lost by two writers"
"$cli" archive verify --archive "$work/two.sqlite" | grep -qx "6000 records intact" || fail "chain of two writers"

echo "all archive checks passed"

