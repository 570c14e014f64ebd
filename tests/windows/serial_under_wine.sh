#!/usr/bin/env bash
# The Windows quillet-cli.exe, through the Win32 serial code under Wine,
# against quillet-sim on Linux; its table and workbook must equal the Linux
# quillet-cli's on the same records, and the Linux workbook readers must
# accept the workbook the Windows program wrote.
#
# Under Wine a COM port is a Unix device named in the registry
# (HKLM\Software\Wine\Ports, value COMn = the device path); the wine server
# reads that mapping when it starts, so it is restarted after each change.
#
# Usage: serial_under_wine.sh LINUX_BIN_DIR WINDOWS_BIN_DIR
# WINEPREFIX must name a prepared prefix (./test --windows makes one).
set -euo pipefail
linux_bin=$1
windows_bin=$2
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG=${WINEDEBUG:--all}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
checks=0
pass() { checks=$((checks + 1)); echo "ok: $*"; }

# Starts quillet-sim with the given options; sets $device to its pseudo-terminal.
start_sim() {
  local out="$work/sim$((${#pids[@]} + 1)).out"
  "$linux_bin/quillet-sim" "$@" >"$out" 2>>"$work/sim.err" &
  pids+=($!)
  for _ in $(seq 200); do [[ -s "$out" ]] && break; sleep 0.05; done
  device=$(head -n1 "$out")
  [[ -e "$device" ]] || fail "quillet-sim gave no device: '$device'"
}

# Maps COM ports to devices ("COM1=/dev/pts/3" ...) and restarts the wine server.
map_ports() {
  wine reg delete 'HKLM\Software\Wine\Ports' /f >/dev/null 2>&1 || true
  wine reg add 'HKLM\Software\Wine\Ports' /f >/dev/null
  for mapping in "$@"; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "${mapping%%=*}" /t REG_SZ /d "${mapping#*=}" /f >/dev/null
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  # Started here with its output put away: a server that a wine call starts
  # on its own keeps that call's standard error and dumps its objects there
  # when it is stopped.
  wineserver -p >/dev/null 2>&1 || true
}

windows_cli() { wine "$windows_bin/quillet-cli.exe" "$@"; }

# Records: generated ones, and frames whose every byte after the magic is
# 0x00, 0x11 (XON), 0x13 (XOFF) or 0xFF - bytes a line with software flow
# control, parity marking or NUL stripping would eat or change.
"$linux_bin/quillet-sim" --records 40 --id WINE0001 --save "$work/generated.bin" >/dev/null
/usr/bin/python3 - "$work/generated.bin" "$work/records.bin" <<'PY'
import sys
frames = open(sys.argv[1], "rb").read()
special = b"".join(b"TOVIR" + bytes([b]) * 264 for b in (0x00, 0x11, 0x13, 0xFF))
mixed = b"TOVIR" + bytes([0x11, 0x13, 0x00, 0xFF] * 66)
open(sys.argv[2], "wb").write(frames[: 20 * 269] + special + frames[20 * 269 :] + mixed)
PY
records=$(( $(stat -c %s "$work/records.bin") / 269 ))

start_sim --file "$work/records.bin" --id WINE0001 --delivery chunked
instrument=$device
start_sim --silent
silent=$device
map_ports "COM1=$instrument" "COM2=$silent"

# The Linux build on the same records: the reference.
# The Linux quillet-cli archives what it downloads: into this run's own
# folder, never the account's archive (which may be another version's) or
# settings.
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  "$linux_bin/quillet-cli" download --port "$instrument" --xls "$work/linux.xls" >"$work/linux.tsv" 2>"$work/linux.err" ||
  { cat "$work/linux.err"; fail "the Linux quillet-cli failed"; }
[[ $(wc -l <"$work/linux.tsv") -eq $((records + 1)) ]] || fail "Linux: expected $((records + 1)) lines"

# Windows, COM1 by its short name, into a folder named with Polish and German letters.
folder="$work/Zażółć Größe"
mkdir "$folder"
windows_cli download --port COM1 --xls "$(winepath -w "$folder/windows.xls")" >"$work/windows.tsv" 2>"$work/windows.err" ||
  { cat "$work/windows.err"; fail "quillet-cli.exe download --port COM1 failed"; }
cmp -s "$work/linux.tsv" "$work/windows.tsv" ||
  { diff <(od -c "$work/linux.tsv") <(od -c "$work/windows.tsv") | head -20; fail "the tables differ"; }
pass "quillet-cli.exe downloaded all $records records through COM1, table byte for byte as on Linux"
cmp -s "$work/linux.xls" "$folder/windows.xls" || fail "the workbooks differ"
pass "the workbook saved under '$(basename "$folder")' equals the Linux one byte for byte"

# The Linux readers on the Windows program's workbook.
/usr/bin/python3 "$here/../export/check_container.py" "$folder/windows.xls" >/dev/null || fail "olefile rejects the workbook"
/usr/bin/python3 - "$folder/windows.xls" "$work/windows.tsv" <<'PY' || fail "xlrd reads other cells"
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
table = [line.split("\t") for line in open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]]
assert sheet.nrows == len(table), (sheet.nrows, len(table))
for r, row in enumerate(table):
    for c, text in enumerate(row):
        got = sheet.cell_value(r, c) if c < sheet.ncols else ""
        assert got == text, (r, c, got, text)
PY
ssconvert --export-type=Gnumeric_stf:stf_csv "$folder/windows.xls" "$work/windows.csv" >/dev/null 2>&1 ||
  fail "ssconvert rejects the workbook"
[[ $(grep -c . "$work/windows.csv") -ge $((records + 1)) ]] || fail "ssconvert sees too few rows"
pass "olefile, xlrd and ssconvert read the Windows workbook; xlrd's cells equal the table"

# The long device name reaches the same port.
windows_cli download --port '\\.\COM1' >"$work/windows2.tsv" 2>"$work/windows2.err" ||
  { cat "$work/windows2.err"; fail "quillet-cli.exe download --port \\\\.\\COM1 failed"; }
cmp -s "$work/linux.tsv" "$work/windows2.tsv" || fail "the table through \\\\.\\COM1 differs"
pass "--port '\\\\.\\COM1' gives the same table"

# A port that is not mapped is absent, a silent one gives no answer; then
# discovery (no --port) still finds the instrument on COM1.
status=0
windows_cli download --port COM7 --port COM2 >"$work/none.tsv" 2>"$work/none.err" || status=$?
[[ $status -eq 1 ]] || { cat "$work/none.err"; fail "exit status $status with no instrument, expected 1"; }
grep -q '^COM1 COM7: no such device' "$work/none.err" || { cat "$work/none.err"; fail "COM7 not reported absent"; }
grep -q '^COM2 COM2: no answer to the probe' "$work/none.err" || { cat "$work/none.err"; fail "COM2 not reported silent"; }
pass "an unmapped COM7 is reported absent, the silent COM2 as giving no answer"

windows_cli ports >"$work/ports.txt"
grep -q '^COM1 \\\\.\\COM1$' "$work/ports.txt" || { cat "$work/ports.txt"; fail "ports does not list COM1"; }
windows_cli download >"$work/found.tsv" 2>"$work/found.err" || { cat "$work/found.err"; fail "discovery failed"; }
cmp -s "$work/linux.tsv" "$work/found.tsv" || fail "the table found by discovery differs"
pass "without --port the instrument is found on COM1"

echo "serial under Wine: $checks checks passed"
