#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file where it belongs, the
# desktop entry and the AppStream metainfo clean under their validators, and
# the installed quillet-cli finding its language files in ../share/quillet/Lang
# (a download from quillet-sim prints the English column titles), its PDF
# plug-in in lib/[<multiarch>/]quillet (the report it prints reads back) and
# its central archive's program in libexec/quillet.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
sim_pid=
cleanup() { [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null; rm -rf "$prefix"; }
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
id=io.github.quillet.Quillet
expected=(bin/quillet bin/quillet-cli
  share/quillet/Lang/English.lang share/quillet/Lang/Polish.lang share/quillet/Lang/German.lang
  share/quillet/Lang/Setting.lang share/applications/$id.desktop share/metainfo/$id.metainfo.xml
  share/icons/hicolor/scalable/apps/quillet.svg share/man/man1/quillet-cli.1.gz share/man/man1/quillet.1.gz)
# The discovery portal, its page and its unit, where the build has it.
if [[ -x "$build/bin/quillet-portal" ]]; then
  expected+=(bin/quillet-portal share/man/man1/quillet-portal.1.gz lib/systemd/system/quillet-portal.service)
fi
for size in 16 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/quillet.png"); done
for file in "${expected[@]}"; do
  [[ -f "$prefix/$file" ]] || { echo "not installed: $file"; exit 1; }
done
for size in 16 24 32 48 64 128 256; do
  got=$(file -b "$prefix/share/icons/hicolor/${size}x${size}/apps/quillet.png")
  [[ "$got" == *"$size x $size"* ]] || { echo "icon ${size}x${size} is $got"; exit 1; }
done
[[ ! -e "$prefix/bin/Lang" ]] || { echo "Lang/ must not be installed beside the programs"; exit 1; }
# The PDF plug-in: a private library of the package, not beside the programs.
mapfile -t plugins < <(cd "$prefix" && find . -name 'quillet-pdf*' | sed 's|^\./||')
[[ ${#plugins[@]} -eq 1 && "${plugins[0]}" =~ ^lib/([a-z0-9_]+-linux-gnu[a-z0-9_]*/)?quillet/quillet-pdf\.so$ ]] ||
  { echo "the PDF plug-in is installed as: ${plugins[*]:-nothing}"; exit 1; }
central_program=
if [[ -x "$build/bin/quillet-cli-central" ]]; then
  central_program=libexec/quillet/quillet-cli-central
  [[ -x "$prefix/$central_program" && ! -e "$prefix/bin/quillet-cli-central" ]] ||
    { echo "the central archive's program is not installed as $central_program"; exit 1; }
fi

desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null
grep -q '^Exec=quillet$' "$prefix/share/applications/$id.desktop"
zcat "$prefix/share/man/man1/quillet-cli.1.gz" | grep -q '^\.TH QUILLET-CLI 1'
zcat "$prefix/share/man/man1/quillet.1.gz" | grep -q '^\.TH QUILLET 1'
# The installed page is the installed program's own (made from its table).
[[ "$(zcat "$prefix/share/man/man1/quillet-cli.1.gz")" == "$("$prefix/bin/quillet-cli" --man)" ]] ||
  { echo "the installed quillet-cli.1 is not what the installed quillet-cli prints"; exit 1; }

"$prefix/bin/quillet" --help | grep -q -- '--port' || { echo "installed quillet --help failed"; exit 1; }

"$build/bin/quillet-sim" --records 2 --id INST0001 >"$prefix/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$prefix/sim.out" ]] && break; sleep 0.05; done
device=$(head -n1 "$prefix/sim.out")
# Settings and the archive in the scratch folder: never the real user's.
XDG_CONFIG_HOME="$prefix/config" XDG_DATA_HOME="$prefix/data" "$prefix/bin/quillet-cli" download --port "$device" \
  --pdf "$prefix/report.pdf" --record 2 >"$prefix/table.tsv"
header=$(head -n1 "$prefix/table.tsv")
[[ "$header" == $'No.\tInstrument No.\t'* ]] || { echo "installed quillet-cli did not find its texts: $header"; exit 1; }
report=$(pdftotext -layout "$prefix/report.pdf" -)
grep -q "Breath Alcohol Test Report" <<<"$report" && grep -q "INST0001" <<<"$report" ||
  { echo "the installed plug-in's report reads:"; echo "$report"; exit 1; }
if [[ -n "$central_program" ]]; then
  # The installed quillet-cli hands a central command to the installed
  # program, which answers for the server it cannot reach (exit 5).
  status=0
  "$prefix/bin/quillet-cli" central list --central "host=$prefix/no-server" >/dev/null 2>"$prefix/central.err" ||
    status=$?
  [[ $status -eq 5 ]] && grep -q "central archive" "$prefix/central.err" && ! grep -q "missing" "$prefix/central.err" ||
    { echo "installed central command: exit $status"; cat "$prefix/central.err"; exit 1; }
fi
echo "installed layout and texts are right"
