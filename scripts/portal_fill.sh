#!/usr/bin/env bash
# Fills a central archive with the demo's records as two desks push them,
# for `./run --portal` and the portal's tests.
#   scripts/portal_fill.sh BIN_DIR WORK_DIR
# Runs against the server tests/central/with_server.sh starts (its
# QUILLET_TEST_PG, PGPASSFILE and logins): makes the schema and its rights as
# quillet_owner, binds desk_a to the station desk-north and desk_b to
# desk-south, then each desk downloads a simulated instrument into an archive
# of its own (in WORK_DIR), files a calibration and a custody entry, and
# pushes:
#   DEMO0001  120 tests from 2025-01-02, by desk-north, calibrated
#   DEMO0002  120 tests from 2025-01-02, numbers 50-52 never received, by
#             desk-south, calibration expired in March
#   DEMO0003   40 tests, archived by both desks (one record, two provenances)
# and desk-north enters details for its first test (DEMO0001's first) (name, address,
# plate, and markup in the name, which every page must show as text).
set -Eeuo pipefail
# A step that fails says which it was (the tests run it with its output unseen).
trap 'echo "portal_fill.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
bin=$1
work=$2
mkdir -p "$work"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
owner="$QUILLET_TEST_PG user=quillet_owner"
cli() { "$bin/quillet-cli" "$@"; }

cli central init --central "$owner" >/dev/null
psql -X -q -v ON_ERROR_STOP=1 "$owner" -f "$(dirname "$0")/../central/sql/grants.sql" >/dev/null
cli central station add desk-north --login desk_a --central "$owner" >/dev/null
cli central station add desk-south --login desk_b --central "$owner" >/dev/null

# download ARCHIVE ID RECORDS [CUT_FROM CUT_TO]: a simulated instrument's
# records into ARCHIVE, with the record numbers CUT_FROM..CUT_TO left out.
download() {
  local archive=$1 id=$2 records=$3 frames="$work/$2.bin" sim_out="$work/$2.sim"
  "$bin/quillet-sim" --id "$id" --records "$records" --save "$frames" >/dev/null
  if [[ $# -ge 5 ]]; then
    /usr/bin/python3 - "$frames" "$4" "$5" <<'PY'
import sys
path, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
frames = [data[i:i + 269] for i in range(0, len(data), 269)]
kept = [f for n, f in enumerate(frames, 1) if not first <= n <= last]
open(path, 'wb').write(b''.join(kept))
PY
  fi
  "$bin/quillet-sim" --id "$id" --file "$frames" >"$sim_out" 2>/dev/null &
  local sim=$!
  # Its line's name, once it is up (a loaded machine may take seconds).
  for _ in $(seq 600); do [[ -s "$sim_out" ]] || ! kill -0 "$sim" 2>/dev/null && break; sleep 0.05; done
  if ! cli download --port "$(head -n1 "$sim_out")" --archive "$archive" >/dev/null 2>"$work/$id.download"; then
    echo "portal_fill.sh: the download of $id failed:" >&2
    cat "$sim_out" "$work/$id.download" >&2
    kill "$sim" 2>/dev/null || true
    return 1
  fi
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}

north="$work/desk-north.sqlite"
south="$work/desk-south.sqlite"
download "$north" DEMO0001 120
download "$north" DEMO0003 40
download "$south" DEMO0002 120 50 52
download "$south" DEMO0003 40
cli archive calibration add --archive "$north" --instrument DEMO0001 --certificate C-2025/01 \
    --calibrated 2024-12-15 --valid-until 2030-12-14 --by "Metrology lab" >/dev/null
cli archive custody add --archive "$north" --instrument DEMO0001 --holder "Patrol 7" --from 2024-12-15 >/dev/null
cli archive calibration add --archive "$south" --instrument DEMO0002 --certificate C-2024/88 \
    --calibrated 2024-09-10 --valid-until 2025-03-09 --by "Metrology lab" >/dev/null
cli archive check add --archive "$south" --instrument DEMO0002 --kind accuracy-check --on 2025-02-01 \
    --result "0.398 mg/L against 0.400" --reference "Cylinder 4471" --by "Sgt Nowak" >/dev/null
cli archive push --archive "$north" --central "$QUILLET_TEST_PG user=desk_a" >/dev/null
cli archive push --archive "$south" --central "$QUILLET_TEST_PG user=desk_b" >/dev/null

# Details as desk-north saves them on the central archive.
psql -X -q -v ON_ERROR_STOP=1 "$QUILLET_TEST_PG user=desk_a" >/dev/null <<'SQL'
INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field, old_value, new_value)
SELECT p.record_id, quillet.login_station(), NULL, '', '', f.field, '', f.value
FROM quillet.provenance p,
     (VALUES (0, 'Jan <script>alert(1)</script> Kowalski'), (1, 'ul. Długa 5, Gdańsk'), (2, 'A2 km 14'),
             (3, 'GD 12345'), (4, 'Traffic "North"')) AS f(field, value)
WHERE p.local_id = 1;
SQL
