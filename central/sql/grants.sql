-- The rights of the station and analyst roles. Run as quillet_owner after
-- 'quillet-cli central init', e.g.
--   psql "service=quillet-owner" -f central/sql/grants.sql
-- and again after an init that upgraded the schema. It first takes back
-- every right on the tables, so none an older version gave stays.
REVOKE ALL ON ALL TABLES IN SCHEMA quillet FROM quillet_station, quillet_analyst, quillet_discovery;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA quillet FROM quillet_station, quillet_analyst, quillet_discovery;
GRANT USAGE ON SCHEMA quillet TO quillet_station, quillet_analyst, quillet_discovery;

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

-- What the discovery portal reads for every login: the records each may read,
-- redacted as it must (the view decides; schema version 10), and the access
-- log it writes for each page (the login and the time are the server's).
GRANT SELECT ON quillet.readable_record TO quillet_station, quillet_analyst, quillet_discovery;
GRANT EXECUTE ON FUNCTION quillet.log_access(text, text, integer) TO quillet_station, quillet_analyst, quillet_discovery;
-- Analysts give discovery grants (who and when are the server's).
GRANT INSERT (login, record_id, instrument_id, from_day, to_day, month_day, until_day) ON quillet.discovery_grant TO quillet_analyst;

-- The discovery role (the court, the defence): the instruments, their ledgers
-- and certificates, each record's provenance and the checkpoints in full;
-- of the records every column but the licence and the frame, of the
-- subject's details the place of test and the department (no names,
-- addresses or plates); the counts a day and instrument; its own grants.
-- Nothing to write but the access log.
GRANT SELECT ON quillet.schema_version, quillet.instrument, quillet.ledger_entry, quillet.ledger_scan,
                quillet.provenance, quillet.checkpoint, quillet.day_tally TO quillet_discovery;
GRANT SELECT (id, name) ON quillet.station TO quillet_discovery;
GRANT SELECT (id, instrument_id, frame_sha, record_number, date, time, date_key, date_key_md, mode, alcohol, officer, archived_at) ON quillet.record TO quillet_discovery;
GRANT SELECT (record_id, place, department) ON quillet.details_current TO quillet_discovery;
GRANT SELECT ON quillet.discovery_grant TO quillet_discovery;
