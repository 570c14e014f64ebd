#!/usr/bin/env bash
# docs/central.md shows the role and grant SQL the tests run: every statement
# line of central/sql/*.sql must appear in it as written.
set -euo pipefail
root=$1
doc="$root/docs/central.md"
status=0
for file in "$root"/central/sql/*.sql; do
  while IFS= read -r line; do
    [[ -z "$line" ]] && continue
    grep -qxF -- "$line" "$doc" || { echo "docs/central.md lacks this line of ${file#$root/}: $line" >&2; status=1; }
  done <"$file"
done
exit $status
