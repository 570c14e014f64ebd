#!/usr/bin/env bash
# Starts a PostgreSQL server of its own for the central archive's tests, runs
# the command given, and stops and removes the server whatever happens.
#   with_server.sh REPO_ROOT COMMAND [ARG]...
# The server runs from Debian's binaries as an unprivileged user (nobody when
# this runs as root: PostgreSQL refuses to run as root), in a temporary
# folder that user owns, on 127.0.0.1 at a free port. It has the roles of
# central/sql/roles.sql and grants.sql plus these logins (test passwords, in
# a password file of their own):
#   quillet_owner   owner      desk_a, desk_b   stations      analyst_1   analyst
#   desk_c          a desk that also reads (station and analyst)
#   desk_e          a desk that also reads, whose default bytea_output is escape
#   desk_q          a desk with the quality-assurance role (quillet_qa), bound to no station
# The command sees:
#   QUILLET_TEST_PG       "host=127.0.0.1 port=N dbname=quillet" (add user=...)
#   PGPASSFILE            the password file
#   QUILLET_TEST_PG_CTL   a script: 'stop' (immediate) or 'start' the server
#   QUILLET_TEST_GRANTS   central/sql/grants.sql
#   QUILLET_TEST_PG_WORK  the server's folder (its data in data/, its socket there)
set -euo pipefail
root=$1; shift

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -x "$bindir/initdb" ]] || { echo "with_server.sh: PostgreSQL's server binaries are missing (scripts/deps.sh test)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-pg-XXXXXX")
as_server=()
if [[ $(id -u) -eq 0 ]]; then
  as_server=(runuser -u nobody --)
  chown nobody "$work"
fi
chmod 0700 "$work"
stop_server() { "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true; }
child=
cleanup() {
  [[ -n "$child" ]] && kill "$child" 2>/dev/null
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as_server[@]}" "$bindir/initdb" -D "$work/data" -U quillet_admin --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$work/initdb.log" 2>&1 \
  || { cat "$work/initdb.log" >&2; exit 1; }
# Speed over durability: this server lives for one test run. A stop with
# -m immediate still keeps every committed transaction (the files stay in
# the system's cache; only a machine crash could lose them).
# QUILLET_TEST_PG_DURABLE=1 keeps PostgreSQL's own defaults instead (fsync,
# synchronous commit, full page writes), as a production server runs: the
# benchmarks measure the push that way.
options="-c listen_addresses=127.0.0.1 -p $port -k $work -c max_wal_size=4GB -c shared_buffers=256MB"
if [[ "${QUILLET_TEST_PG_DURABLE:-0}" != 1 ]]; then
  options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
fi
cat >"$work/ctl" <<CTL
#!/usr/bin/env bash
case "\$1" in
  stop) ${as_server[*]} "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null ;;
  start) ${as_server[*]} "$bindir/pg_ctl" -D "$work/data" -o "$options" -l "$work/server.log" -w start >/dev/null ;;
esac
CTL
chmod 0755 "$work/ctl"
"$work/ctl" start || { cat "$work/server.log" >&2; exit 1; }

admin() { psql -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$port" -U quillet_admin "$@"; }
admin -d postgres -f "$root/central/sql/roles.sql" >/dev/null
admin -d postgres >/dev/null <<'SQL'
ALTER ROLE quillet_owner PASSWORD 'owner-test-pw';
CREATE ROLE desk_a LOGIN PASSWORD 'desk-a-test-pw' IN ROLE quillet_station;
CREATE ROLE desk_b LOGIN PASSWORD 'desk-b-test-pw' IN ROLE quillet_station;
CREATE ROLE analyst_1 LOGIN PASSWORD 'analyst-test-pw' IN ROLE quillet_analyst;
CREATE ROLE desk_c LOGIN PASSWORD 'desk-c-test-pw' IN ROLE quillet_station, quillet_analyst;
CREATE ROLE desk_e LOGIN PASSWORD 'desk-e-test-pw' IN ROLE quillet_station, quillet_analyst;
ALTER ROLE desk_e SET bytea_output = 'escape';
CREATE ROLE desk_q LOGIN PASSWORD 'desk-q-test-pw' IN ROLE quillet_station, quillet_qa;
SQL
cat >"$work/pgpass" <<PASS
127.0.0.1:$port:*:quillet_owner:owner-test-pw
127.0.0.1:$port:*:desk_a:desk-a-test-pw
127.0.0.1:$port:*:desk_b:desk-b-test-pw
127.0.0.1:$port:*:analyst_1:analyst-test-pw
127.0.0.1:$port:*:desk_c:desk-c-test-pw
127.0.0.1:$port:*:desk_e:desk-e-test-pw
127.0.0.1:$port:*:desk_q:desk-q-test-pw
PASS
chmod 0600 "$work/pgpass"

export QUILLET_TEST_PG="host=127.0.0.1 port=$port dbname=quillet"
export PGPASSFILE="$work/pgpass"
export QUILLET_TEST_PG_CTL="$work/ctl"
export QUILLET_TEST_GRANTS="$root/central/sql/grants.sql"
export QUILLET_TEST_PG_WORK="$work"
unset PGPASSWORD PGSERVICE PGSERVICEFILE PGHOST PGPORT PGUSER PGDATABASE
# In the background, so that a signal to this script stops the server at once.
"$@" &
child=$!
set +e
wait "$child"
status=$?
child=
exit "$status"
