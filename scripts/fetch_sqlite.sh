#!/usr/bin/env bash
# Fetches SQLite's sources as Debian's source package and makes the
# amalgamation (sqlite3.c, sqlite3.h) that the Windows cross build compiles.
# Nothing goes into the repository: everything lands in DEST.
#
# Usage: scripts/fetch_sqlite.sh DEST      (e.g. build/windows/sqlite)
# Afterwards DEST/amalgamation holds sqlite3.c and sqlite3.h. A second run
# with the amalgamation present does nothing.
#
# The system's apt sources name binary packages only. A deb-src entry for the
# same mirror and suite is written to a private sources list, with private
# package lists, and used for this one download: the system's apt setup is
# left as it was.
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)
[[ -s "$dest/amalgamation/sqlite3.c" && -s "$dest/amalgamation/sqlite3.h" ]] && exit 0

apt_dir="$dest/apt"
rm -rf "$apt_dir" "$dest/source"
mkdir -p "$apt_dir/lists/partial" "$dest/source"

# The mirror and suite the system already uses for Debian's main archive.
mirror=http://deb.debian.org/debian
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  [[ -f "$f" ]] || continue
  found=$(grep -Eo 'https?://[^ ]+/debian/?( |$)' "$f" | head -n1 | tr -d ' ' || true)
  [[ -n "$found" ]] && { mirror=${found%/}; break; }
done
echo "deb-src $mirror $suite main" >"$apt_dir/sources.list"

apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
echo "Fetching Debian's sqlite3 source package from $mirror ($suite)"
apt-get "${apt_private[@]}" -qq update
(cd "$dest/source" && apt-get "${apt_private[@]}" -qq source sqlite3 >/dev/null)
tree=$(find "$dest/source" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)
[[ -n "$tree" ]] || { echo "fetch_sqlite.sh: no sqlite3 source tree unpacked" >&2; exit 1; }

# The amalgamation is generated from the canonical sources (tclsh and a host
# compiler needed); only sqlite3.c and sqlite3.h are kept.
echo "Making the SQLite amalgamation"
build="$dest/host-build"
rm -rf "$build" && mkdir -p "$build"
(cd "$build" && "$tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
mkdir -p "$dest/amalgamation"
cp "$build/sqlite3.c" "$build/sqlite3.h" "$dest/amalgamation/"
rm -rf "$build" "$apt_dir"
echo "SQLite $(grep -m1 '#define SQLITE_VERSION ' "$dest/amalgamation/sqlite3.h" | awk '{print $3}') amalgamation in $dest/amalgamation"
