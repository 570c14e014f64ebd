#!/usr/bin/env bash
# Runs the portal's browser test: installs axe-core from npm (the version
# tests/portal/axe/package-lock.json pins) into AXE_DIR when it is not there
# yet, then the test itself.
#   portal_browser.sh AXE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
axe=$1
if [[ ! -f "$axe/node_modules/axe-core/axe.min.js" ]]; then
  mkdir -p "$axe"
  cp "$here/axe/package.json" "$here/axe/package-lock.json" "$axe/"
  (cd "$axe" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
export AXE_DIR=$axe
cd "$here"
exec /usr/bin/python3 portal_browser_test.py
