#!/usr/bin/env bash
# The manual pages the build made: each renders through man -l without a
# warning, and the options of quillet(1), quillet-sim(1) and quillet-portal(1), which are
# written by hand, are exactly those their programs' --help names (the
# options of quillet-cli(1) come from its table: man_page_test.cpp).
# Usage: man_pages_check.sh MAN1_DIR BIN_DIR
set -euo pipefail
man1=$1
bin=$2
command -v groff >/dev/null || { echo "groff is not installed (scripts/deps.sh test installs groff-base)"; exit 77; }
fail() { echo "man_pages_check: $*" >&2; exit 1; }

# The options a text names at the start of its lines ("  --port DEVICE ...",
# "       --port DEVICE" in a rendered page), one a line, sorted.
options_of() { grep -oE '^ +--[a-z][a-z-]*' | tr -d ' ' | sort -u; }

for page in quillet-cli quillet quillet-sim quillet-portal; do
  file=$man1/$page.1
  [[ -f "$file" ]] || { [[ ( $page == quillet || $page == quillet-portal ) && ! -x "$bin/$page" ]] && continue; fail "no $file"; }
  warnings=$(groff -man -Tutf8 -ww -z "$file" 2>&1) || fail "groff failed on $page.1: $warnings"
  [[ -z "$warnings" ]] || fail "$page.1 warns: $warnings"
  # man-db's own run, as a person reads the page: every line, no complaint.
  rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -l "$file" 2>"$man1/$page.err") ||
    fail "man -l $page.1 failed: $(cat "$man1/$page.err")"
  [[ ! -s "$man1/$page.err" ]] || fail "man -l $page.1 warns: $(cat "$man1/$page.err")"
  heading=$(tr '[:lower:]' '[:upper:]' <<<"$page")
  grep -q "^$heading(1)" <<<"$rendered" || fail "$page.1 does not render its title"
done

for program in quillet quillet-sim quillet-portal; do
  [[ -x "$bin/$program" ]] || continue
  help=$("$bin/$program" --help)
  page=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$man1/$program.1" 2>/dev/null |
         sed -n '/^OPTIONS/,/^[A-Z]/p')
  want=$(options_of <<<"$help")
  got=$(options_of <<<"$page")
  [[ -n "$want" ]] || fail "$program --help names no options"
  [[ "$want" == "$got" ]] ||
    fail "$program.1 has the options $(tr '\n' ' ' <<<"$got")but --help names $(tr '\n' ' ' <<<"$want")"
done
echo "man pages render cleanly and name their programs' options"
