-- The rights of the station and analyst roles. Run as quillet_owner after
-- 'quillet-cli central init', e.g.
--   psql "service=quillet-owner" -f central/sql/grants.sql
-- and again after an init that upgraded the schema. It first takes back
-- every right on the tables, so none an older version gave stays.
REVOKE ALL ON ALL TABLES IN SCHEMA quillet FROM quillet_station, quillet_analyst;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA quillet FROM quillet_station, quillet_analyst;
GRANT USAGE ON SCHEMA quillet TO quillet_station, quillet_analyst;

-- Analysts read everything, also tables later versions add.
GRANT SELECT ON ALL TABLES IN SCHEMA quillet TO quillet_analyst;
ALTER DEFAULT PRIVILEGES IN SCHEMA quillet GRANT SELECT ON TABLES TO quillet_analyst;

-- Stations add rows and find them again; they may never change or remove a
-- row (no UPDATE, DELETE or TRUNCATE on any table), never set an id or a
-- time the server keeps (those columns are left out), and they read only
-- the columns a push needs. Records, their provenance and instruments come
-- only through the server's own push (quillet.push_stage, push_records and
-- bind_archive, schema_steps/8.sql), which decodes every frame itself.
-- Which rows a station login may add and read (its own station's, under
-- archives bound to it) is the schema's row-level security and checks;
-- stations are added and bound to logins by the owner alone.
GRANT SELECT ON quillet.schema_version TO quillet_station;
GRANT SELECT (id, name) ON quillet.station TO quillet_station;
GRANT SELECT (id, identifier) ON quillet.instrument TO quillet_station;
GRANT SELECT (id, instrument_id, frame_sha) ON quillet.record TO quillet_station;
GRANT SELECT (record_id, station_id, archive_id, local_id, chain, pushed_at) ON quillet.provenance TO quillet_station;
GRANT SELECT (archive_id, station_id, bound_at, rebound_at) ON quillet.archive TO quillet_station;
GRANT EXECUTE ON FUNCTION quillet.push_stage(), quillet.push_records(bytea), quillet.bind_archive(bytea) TO quillet_station;
GRANT SELECT (record_id, station_id, archive_id, local_id, changed_at, changed_by, field, old_value, new_value), INSERT (record_id, station_id, archive_id, local_id, changed_at, changed_by, field, old_value, new_value) ON quillet.details_change TO quillet_station;
GRANT SELECT (station_id, archive_id, record_id, chain, received_at), INSERT (station_id, archive_id, record_id, chain) ON quillet.checkpoint TO quillet_station;
GRANT SELECT (station_id, archive_id, local_id, chain, pushed_at), INSERT (station_id, archive_id, local_id, instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party, result, reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain, layout, standard_kind, target, unit, tolerance, uses_allowed, found, officer, operator_event, model, serial, firmware, location, in_service_since) ON quillet.ledger_entry TO quillet_station;
GRANT SELECT (sha), INSERT (sha, bytes) ON quillet.ledger_scan TO quillet_station;
GRANT SELECT (station_id, archive_id, tree_size, root, proved_from, received_at), INSERT (station_id, archive_id, tree_size, root, proved_from, proof) ON quillet.tree_head TO quillet_station;
