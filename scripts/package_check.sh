#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a person would,
# checks the installed programs, then removes it and checks that nothing is
# left. Changes the machine (installs and removes the package quillet):
# run it as root on a test machine, not in the everyday suite.
# Usage: scripts/package_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/package.sh
deb=$(ls build/package/quillet_*_amd64.deb)
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq "./$deb"

fail() { echo "package_check: $*" >&2; exit 1; }
[[ "$(command -v quillet)" == /usr/bin/quillet ]] || fail "quillet is not on the PATH"
# Whole outputs first: grep -q stops reading at its match, and a program still
# writing would then die of SIGPIPE and fail the pipeline.
help=$(quillet --help) || fail "quillet --help"
grep -q -- '--port' <<<"$help" || fail "quillet --help does not name --port"
help=$(quillet-cli --help) || fail "quillet-cli --help"
grep -q 'Exit status' <<<"$help" || fail "quillet-cli --help does not give the exit statuses"
man -w quillet-cli >/dev/null || fail "no manual page for quillet-cli"
man -w quillet >/dev/null || fail "no manual page for quillet"
desktop-file-validate /usr/share/applications/io.github.quillet.Quillet.desktop
appstreamcli validate --no-net /usr/share/metainfo/io.github.quillet.Quillet.metainfo.xml >/dev/null
# The window starts from its menu entry's command and stays up.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 quillet --port /nonexistent/port || status=$?
[[ $status -eq 124 ]] || fail "quillet ended by itself (status $status)"

"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 remove --purge -y -qq quillet
for path in /usr/bin/quillet /usr/bin/quillet-cli /usr/share/quillet \
            /usr/share/applications/io.github.quillet.Quillet.desktop; do
  [[ ! -e "$path" ]] || fail "$path is left after removal"
done
echo "package_check: $deb installs, runs and removes cleanly"
