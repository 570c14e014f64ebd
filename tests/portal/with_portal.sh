#!/usr/bin/env bash
# Starts the discovery portal over a central archive holding the demo's
# records, runs the command given, and stops the portal whatever happens.
#   with_portal.sh REPO_ROOT BIN_DIR COMMAND [ARG]...
# Run under tests/central/with_server.sh (its server and logins). It fills
# the archive as scripts/portal_fill.sh does, adds two discovery logins
# (disc_1 with a discovery grant for DEMO0001's tests of 2025-01-01 to
# 2025-01-10, disc_2 with none; passwords made at random for this run), makes
# a throwaway certificate with openssl, and starts quillet-portal on
# 127.0.0.1 at a free port. The command sees:
#   QUILLET_PORTAL_URL   "https://127.0.0.1:PORT/"
#   QUILLET_PORTAL_CA    the certificate (PEM), to trust
#   QUILLET_PORTAL_ERR   the portal's standard error so far (a file)
#   QUILLET_PORTAL_PID   the portal's process id
#   QUILLET_PORTAL_LOGINS  "login:password ..." of analyst_1, desk_a, desk_b, disc_1, disc_2
#   QUILLET_TEST_PG, PGPASSFILE as with_server.sh gives them
set -Eeuo pipefail
# A step that fails says which it was (the tests run it with its output unseen).
trap 'echo "with_portal.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
root=$1 bin=$2; shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-portal-XXXXXX")
portal=
cleanup() {
  [[ -n "$portal" ]] && kill "$portal" 2>/dev/null && wait "$portal" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

"$root/scripts/portal_fill.sh" "$bin" "$work/fill"
password() { /usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(18))'; }
disc1=$(password) disc2=$(password)
admin="host=$QUILLET_TEST_PG_WORK port=$(sed 's/.*port=\([0-9]*\).*/\1/' <<<"$QUILLET_TEST_PG") dbname=quillet user=quillet_admin"
psql -X -q -v ON_ERROR_STOP=1 "$admin" >/dev/null <<SQL
CREATE ROLE disc_1 LOGIN PASSWORD '$disc1' IN ROLE quillet_discovery;
CREATE ROLE disc_2 LOGIN PASSWORD '$disc2' IN ROLE quillet_discovery;
SQL
HOME="$work/fill/home" XDG_CONFIG_HOME="$work/fill/home/.config" "$bin/quillet-cli" central grant add --login disc_1 \
  --instrument DEMO0001 --from 2025-01-01 --to 2025-01-10 --until 2099-12-31 --central "$QUILLET_TEST_PG user=analyst_1" >/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
"$bin/quillet-portal" --central "$QUILLET_TEST_PG" --listen 127.0.0.1:0 --cert "$work/cert.pem" --key "$work/key.pem" \
  --settings /dev/null --request-time 3 >"$work/portal.out" 2>"$work/portal.err" &
portal=$!
for _ in $(seq 600); do grep -q https "$work/portal.out" 2>/dev/null || ! kill -0 "$portal" 2>/dev/null && break; sleep 0.05; done
url=$(grep -o 'https://[^ ]*' "$work/portal.out") || { echo "with_portal.sh: the portal did not start:" >&2; cat "$work/portal.err" >&2; exit 1; }

export QUILLET_PORTAL_URL=$url QUILLET_PORTAL_CA="$work/cert.pem" QUILLET_PORTAL_ERR="$work/portal.err"
export QUILLET_PORTAL_PID=$portal
export QUILLET_PORTAL_LOGINS="analyst_1:analyst-test-pw desk_a:desk-a-test-pw desk_b:desk-b-test-pw disc_1:$disc1 disc_2:$disc2"
"$@" &
child=$!
set +e
wait "$child"
status=$?
# The portal must still be there, and stop cleanly: a sanitizer's finding
# (or a crash) in it fails the test even when every page answered.
if ! kill -0 "$portal" 2>/dev/null; then
  echo "with_portal.sh: the portal died during the test:" >&2
  cat "$work/portal.err" >&2
  status=1
else
  kill -TERM "$portal"
  wait "$portal"
  stopped=$?
  portal=
  if [[ $stopped -ne 0 ]]; then
    echo "with_portal.sh: the portal ended with status $stopped:" >&2
    tail -n 50 "$work/portal.err" >&2
    status=1
  fi
fi
exit "$status"
