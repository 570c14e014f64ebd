#!/usr/bin/env bash
# The discovery portal for a newcomer (./run --portal): run under
# tests/central/with_server.sh (a PostgreSQL of its own on 127.0.0.1), it
# fills the archive with the demo's records as two desks push them
# (scripts/portal_fill.sh), adds a demo analyst and a demo discovery login
# with passwords made at random for this run (a discovery grant opens
# DEMO0001's tests of 2025-01-02 to 2025-01-10 to it), makes a throwaway
# certificate for 127.0.0.1, starts quillet-portal, and prints the address and
# the logins. Ctrl+C stops the portal and the server and removes both.
#   scripts/portal_demo.sh BIN_DIR [PORT]
set -euo pipefail
bin=$1
port=${2:-8443}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-portal-demo-XXXXXX")
portal=
cleanup() {
  [[ -n "$portal" ]] && kill "$portal" 2>/dev/null && wait "$portal" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

echo "Filling a central archive of its own with the demo's records..."
"$root/scripts/portal_fill.sh" "$bin" "$work/fill"
analyst=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
discovery=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
pg_port=$(sed 's/.*port=\([0-9]*\).*/\1/' <<<"$QUILLET_TEST_PG")
psql -X -q -v ON_ERROR_STOP=1 "host=$QUILLET_TEST_PG_WORK port=$pg_port dbname=quillet user=quillet_admin" >/dev/null <<SQL
CREATE ROLE demo_analyst LOGIN PASSWORD '$analyst' IN ROLE quillet_analyst;
CREATE ROLE demo_discovery LOGIN PASSWORD '$discovery' IN ROLE quillet_discovery;
SQL
HOME="$work/fill/home" XDG_CONFIG_HOME="$work/fill/home/.config" "$bin/quillet-cli" central grant add \
  --login demo_discovery --instrument DEMO0001 --from 2025-01-02 --to 2025-01-10 --until 2099-12-31 \
  --central "$QUILLET_TEST_PG user=analyst_1" >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 30 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null

"$bin/quillet-portal" --central "$QUILLET_TEST_PG" --listen "127.0.0.1:$port" --cert "$work/cert.pem" \
  --key "$work/key.pem" --settings /dev/null >"$work/portal.out" &
portal=$!
for _ in $(seq 100); do grep -q https "$work/portal.out" 2>/dev/null && break; sleep 0.05; done
grep -q https "$work/portal.out" || { echo "run: the portal did not start (is port $port taken? ./run --portal PORT)" >&2; exit 1; }
cat <<TEXT

The discovery portal: https://127.0.0.1:$port/
(its certificate is a throwaway one made for this run: your browser asks you to accept it)

  demo_analyst     $analyst     an analyst: every record, the statistics, the access log
  demo_discovery   $discovery     the defence: tests redacted, DEMO0001's of 2025-01-02 to 2025-01-10 in full
  desk_a           desk-a-test-pw      the desk of station desk-north: its own records

The passwords are made anew for each run. Ctrl+C stops the portal and its PostgreSQL.
TEXT
wait "$portal"
