#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not installed yet.
# Usage: scripts/deps.sh build|test|run|bench|fuzz|sanitize|package|windows|format ...
# Runs apt-get as root, or through sudo for another user.
set -euo pipefail

# Qt Charts draws the Statistics window (its CMake files want Qt's OpenGL
# module's), Qt SVG saves its charts as SVG.
build=(cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
       libgl-dev fonts-liberation fontconfig libsqlite3-dev libssl-dev libxlsxwriter-dev libpq-dev libzip-dev
       qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev)
# Every program the tests run comes from one of these (a minimal Debian 12
# chroot or container has none of them but coreutils, util-linux' unshare and
# runuser, and the like): file (the icons' sizes), mount (the tmpfs disks),
# pdftotext and pdffonts (poppler-utils), ssconvert (gnumeric), the
# validators, PostgreSQL's server and psql, python3 and its readers; ICU (the
# search tests' second opinion on case folding) and unicode-data (the
# CaseFolding.txt the folding table is checked against); DejaVu's fonts
# hold the Hebrew and Arabic letters the report's right-to-left tests print
# (fonts-liberation has neither, and a minimal system has no other font);
# openssl and coreutils' sha256sum check a disclosure package as a court's
# expert would, and libzip4 is what quillet-cli's archive disclose runs with;
# lld links the test builds' programs; groff-base and man-db render the
# manual pages as a reader's man does; Xvfb, openbox and xdotool give the window
# tests a real X display, a window manager and a person's clicks and keys, and
# libxcb's headers (found through pkg-config, which a minimal system lacks)
# let them ask the X server where a window's frame is;
# at-spi2-core (the accessibility bus and its registry), dbus-x11 (a session
# bus of the test's own) and python3-pyatspi read the windows as a screen
# reader does; the portal's browser test drives Debian's Chromium through
# chromium-driver with python3-selenium, and runs axe-core, which npm
# installs (npm itself only where no npm is there yet: a machine may have
# Node.js with its own npm).
test=(chromium chromium-driver python3-selenium lld groff-base man-db xvfb xauth openbox xdotool pkg-config libxcb1-dev at-spi2-core dbus-x11 python3-pyatspi python3 python3-xlrd python3-olefile python3-openpyxl gnumeric poppler-utils desktop-file-utils appstream
      util-linux mount file postgresql postgresql-client libicu-dev unicode-data fonts-dejavu-core openssl coreutils
      libzip4)
command -v npm >/dev/null 2>&1 || test+=(npm)
run=(qt6-qpa-plugins qt6-translations-l10n libsqlite3-0 libssl3 libxlsxwriter4 libpq5 libqt6charts6 libqt6svg6 libzip4
     postgresql openssl)  # ./run --portal: a PostgreSQL of its own and a throwaway certificate
bench=(libbenchmark-dev python3-xlwt python3-openpyxl postgresql postgresql-client sqlite3)
fuzz=(clang libclang-rt-14-dev python3 python3-xlrd)  # libFuzzer and the sanitizers' run-times
# ./test --sanitize builds with clang: its sanitizers' run-times, and
# llvm-symbolizer (llvm-14), which names each frame's file and line in a report.
sanitize=(clang libclang-rt-14-dev llvm-14)
package=(dpkg-dev file)
# scripts/format.sh: clang-format 14 and its clang-format-diff-14.
format=(clang-format-14)
# The Windows cross build and its tests under Wine (./test --windows); SQLite's
# sources come as Debian's source package (dpkg-dev unpacks it, tcl and a host
# compiler make the amalgamation).
windows=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix libgtest-dev wine wine64 dpkg-dev xz-utils tcl
         make python3 python3-xlrd python3-olefile gnumeric)

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    run) wanted+=("${run[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    sanitize) wanted+=("${sanitize[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    windows) wanted+=("${windows[@]}") ;;
    format) wanted+=("${format[@]}") ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# Remove duplicates, keep order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
echo "Installing missing packages: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (a second build, a helper script) may hold the lock: wait for it.
lock=(-o DPkg::Lock::Timeout=900)
"${as_root[@]}" apt-get "${lock[@]}" update -qq
"${as_root[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
