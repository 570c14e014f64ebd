#!/usr/bin/env bash
# ./test --windows: the Windows cross build and its tests under Wine.
#  1. installs what is missing (mingw-w64, Wine, GoogleTest's sources, ...);
#  2. fetches SQLite's sources (Debian's source package) into build/windows/sqlite;
#  3. builds the Linux quillet-sim and quillet-cli (build/test, as ./test does)
#     and the Windows build without Qt (build/windows);
#  4. runs the Windows tests under Wine in a fresh WINEPREFIX inside
#     build/windows, each test program's tests listed when CTest starts;
#  5. runs quillet-cli.exe through the Win32 serial code against quillet-sim
#     (tests/windows/serial_under_wine.sh) and prints the counts.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test windows
jobs=$(nproc)
root=$PWD
win=build/windows

scripts/fetch_sqlite.sh "$win/sqlite"

# The Linux side of the comparison: build/test, configured as ./test does.
source scripts/test_config.sh
cmake -S . -B build/test "${test_build_options[@]}" >/dev/null
cmake --build build/test -j"$jobs" --target quillet-sim quillet-cli quillet_lang_files

cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQUILLET_WITH_APP=OFF -DQUILLET_WITH_BENCH=OFF -DQUILLET_WERROR=ON \
      -DQUILLET_SQLITE_AMALGAMATION="$root/$win/sqlite/amalgamation" >/dev/null
cmake --build "$win" -j"$jobs"

# A fresh Wine prefix for every run: nothing from an earlier run (a COM port
# mapping, a registry value) can change the outcome. No Mono or Gecko
# installer, no display, no debug chatter.
export WINEPREFIX="$root/$win/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
[[ -d "$WINEPREFIX" ]] && { wineserver -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX"
echo "Preparing a fresh Wine prefix in $WINEPREFIX"
stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, so that each test program starts quickly.
wineserver -p >/dev/null 2>&1 || true
wineboot -i >/dev/null 2>&1

log="$win/ctest-wine.log"
status=0
CTEST_OUTPUT_ON_FAILURE=1 ctest --test-dir "$win" -j"$jobs" --timeout 300 >"$log" 2>&1 || status=$?
grep -E '(\*\*\*Failed|\*\*\*Timeout|Not Run|Exception)' "$log" || true
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" || echo "no summary")
skipped=$(grep -cE '^\s+[0-9]+ - .*\(Skipped\)$' "$log" || true)
echo "Windows tests under Wine: $summary; $skipped skipped:"
# Each skipped test says why; its own output has the reason.
grep -E '^\s+[0-9]+ - .*\(Skipped\)$' "$log" | sed -E 's/^\s+[0-9]+ - (.*) \(Skipped\)$/\1/' |
  while read -r name; do
    reason=$(ctest --test-dir "$win" -R "^${name}\$" -V 2>/dev/null | grep -A1 -E ': Skipped$' | tail -n1 |
             sed -E 's/^[0-9]+: //')
    echo "  $name: $reason"
  done
if [[ $status -ne 0 ]]; then
  sed -n '/The following tests FAILED/,$p' "$log"
  exit "$status"
fi

tests/windows/serial_under_wine.sh "$root/build/test/bin" "$root/$win/bin"
