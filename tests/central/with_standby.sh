#!/usr/bin/env bash
# Makes a hot standby of the server with_server.sh started (streaming
# replication from a copy taken with pg_basebackup), runs the command given,
# and stops and removes the standby whatever happens. Run inside
# with_server.sh:
#   with_server.sh REPO_ROOT with_standby.sh COMMAND [ARG]...
# The standby runs as the primary does (nobody when this runs as root), on
# 127.0.0.1 at a free port of its own; it replicates over 127.0.0.1 as the
# login replicator (REPLICATION, a test password in a password file only the
# server's user reads; the primary's pg_hba.conf takes replication from
# 127.0.0.1 with a password). Every login of the primary's password file is
# added for the standby's port. The command also sees:
#   QUILLET_TEST_PG_STANDBY      "host=127.0.0.1 port=N dbname=quillet" (add user=...)
#   QUILLET_TEST_PG_STANDBY_CTL  a script: 'promote' (waits until it takes
#                                writes), 'stop' (immediate) or 'caught-up'
#                                (waits until it replays all the primary sent)
set -euo pipefail
: "${QUILLET_TEST_PG_WORK:?run me inside with_server.sh}"

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
primary=$QUILLET_TEST_PG_WORK
primary_port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$QUILLET_TEST_PG")

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-standby-XXXXXX")
as_server=()
if [[ $(id -u) -eq 0 ]]; then
  as_server=(runuser -u nobody --)
  chown nobody "$work"
fi
chmod 0700 "$work"
stop_standby() { "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true; }
child=
cleanup() {
  [[ -n "$child" ]] && kill "$child" 2>/dev/null
  stop_standby
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

admin() { psql -X -q -v ON_ERROR_STOP=1 -h "$primary" -p "$primary_port" -U quillet_admin -d postgres "$@"; }
admin -c "CREATE ROLE replicator LOGIN REPLICATION PASSWORD 'replicator-test-pw'"
# Replication from 127.0.0.1 with a password, first in the primary's rules.
"${as_server[@]}" sed -i '1i host replication replicator 127.0.0.1/32 scram-sha-256' "$primary/data/pg_hba.conf"
admin -c "SELECT pg_reload_conf()" >/dev/null

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '127.0.0.1:%s:*:replicator:replicator-test-pw\n' "$primary_port" >"$work/replication.pass"
chmod 0600 "$work/replication.pass"
[[ ${#as_server[@]} -gt 0 ]] && chown nobody "$work/replication.pass"
PGPASSFILE=$work/replication.pass "${as_server[@]}" env PGPASSFILE="$work/replication.pass" \
  "$bindir/pg_basebackup" -h 127.0.0.1 -p "$primary_port" -U replicator -D "$work/data" -X stream --no-sync \
  >"$work/basebackup.log" 2>&1 || { cat "$work/basebackup.log" >&2; exit 1; }
"${as_server[@]}" touch "$work/data/standby.signal"
"${as_server[@]}" tee -a "$work/data/postgresql.auto.conf" >/dev/null <<CONF
primary_conninfo = 'host=127.0.0.1 port=$primary_port user=replicator passfile=$work/replication.pass application_name=standby'
CONF
options="-c listen_addresses=127.0.0.1 -p $port -k $work -c max_wal_size=4GB -c shared_buffers=256MB -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
cat >"$work/ctl" <<CTL
#!/usr/bin/env bash
set -e
sql() { psql -X -qAt -h "$work" -p $port -U quillet_admin -d postgres -c "\$1"; }
case "\$1" in
  stop) ${as_server[*]} "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null ;;
  promote) ${as_server[*]} "$bindir/pg_ctl" -D "$work/data" -w promote >/dev/null ;;
  caught-up)
    target=\$(psql -X -qAt -h "$primary" -p $primary_port -U quillet_admin -d postgres -c "SELECT pg_current_wal_lsn()")
    for _ in \$(seq 600); do
      [[ \$(sql "SELECT pg_last_wal_replay_lsn() >= '\$target'::pg_lsn") == t ]] && exit 0
      sleep 0.1
    done
    exit 1 ;;
esac
CTL
chmod 0755 "$work/ctl"
"${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -o "$options" -l "$work/server.log" -w start >/dev/null \
  || { cat "$work/server.log" >&2; exit 1; }

sed "s/^127\.0\.0\.1:$primary_port:/127.0.0.1:$port:/" "$PGPASSFILE" >"$work/logins.pass"
cat "$work/logins.pass" >>"$PGPASSFILE"
export QUILLET_TEST_PG_STANDBY="host=127.0.0.1 port=$port dbname=quillet"
export QUILLET_TEST_PG_STANDBY_CTL="$work/ctl"
"$@" &
child=$!
set +e
wait "$child"
status=$?
child=
exit "$status"
