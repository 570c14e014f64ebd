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
if [[ ! -f "$axe/node_modules/axe-core/axe.min.js" ]]; then
  cp "$here/axe/package.json" "$here/axe/package-lock.json" "$axe/"
  (cd "$axe" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
export AXE_DIR=$axe
cd "$here"
if [[ "${2:-}" == "--pictures" ]]; then
  exec /usr/bin/python3 portal_pictures.py "$(cd "$OLDPWD" && realpath "$3")"
fi
exec /usr/bin/python3 portal_browser_test.py
