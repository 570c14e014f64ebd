-- The rights of the station and analyst roles. Run as quillet_owner after
-- 'quillet-cli central init', e.g.
--   psql "service=quillet-owner" -f central/sql/grants.sql
-- and again after an init that upgraded the schema.
GRANT USAGE ON SCHEMA quillet TO quillet_station, quillet_analyst;

-- Analysts read everything, also tables later versions add.
GRANT SELECT ON ALL TABLES IN SCHEMA quillet TO quillet_analyst;
ALTER DEFAULT PRIVILEGES IN SCHEMA quillet GRANT SELECT ON TABLES TO quillet_analyst;

-- Stations add rows and find them again; they may never change or remove a
-- record (no UPDATE, DELETE or TRUNCATE on any table), and they read only the
-- columns a push needs, not other desks' records.
GRANT SELECT ON quillet.schema_version TO quillet_station;
GRANT SELECT, INSERT ON quillet.station TO quillet_station;
GRANT SELECT, INSERT ON quillet.instrument TO quillet_station;
GRANT SELECT (id, instrument_id, frame_sha), INSERT ON quillet.record TO quillet_station;
GRANT SELECT (record_id, station_id, local_id, chain), INSERT ON quillet.provenance TO quillet_station;
GRANT SELECT (record_id, station_id, local_id, changed_at), INSERT ON quillet.details_change TO quillet_station;
