#!/usr/bin/env bash
# Runs the portal's browser test: installs axe-core from npm (the version
# tests/portal/axe/package-lock.json pins) into AXE_DIR when it is not there
# yet, then the test itself.
#   portal_browser.sh AXE_DIR [--pictures FOLDER]
# With --pictures, takes the README's pictures into FOLDER instead
# (portal_pictures.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# AXE_DIR made absolute: the test runs from this folder.
mkdir -p "$1"
axe=$(cd "$1" && pwd)
# A machine that cannot reach npm's registry (no network, a proxy whose
# certificate it does not trust) still runs every other check; the test then
# ends as skipped, naming why the pages' accessibility was not audited.
if [[ ! -f "$axe/node_modules/axe-core/axe.min.js" ]]; then
  cp "$here/axe/package.json" "$here/axe/package-lock.json" "$axe/"
  if ! npm_error=$(cd "$axe" && npm ci --no-audit --no-fund --loglevel=error 2>&1 >/dev/null); then
    echo "$npm_error" >&2
    export AXE_UNAVAILABLE="npm could not install axe-core: $(grep -m1 -v '^npm ERR! code' <<<"$npm_error")"
  fi
fi
export AXE_DIR=$axe
cd "$here"
if [[ "${2:-}" == "--pictures" ]]; then
  exec /usr/bin/python3 portal_pictures.py "$(cd "$OLDPWD" && realpath "$3")"
fi
exec /usr/bin/python3 portal_browser_test.py
