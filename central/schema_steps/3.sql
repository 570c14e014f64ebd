-- Version 3: the subject's details as the desks keep them, one row per
-- changed field, and what holds now for each record; and the date read
-- month/day/year.
--   - details_change: every change a desk pushed (local_id: the change's id
--     in that desk's archive) or saved on the central archive itself
--     (local_id null). It replaces version 2's table, which no version of the
--     program ever wrote to.
--   - details_current: the latest value of each field, kept by a trigger on
--     details_change (stations may only insert changes; the trigger runs with
--     the owner's rights). "Latest" for one field of one record: the change
--     with the latest changed_at (UTC text, so its byte order is time order);
--     at the same changed_at, the station whose name sorts last (bytes); then
--     the change the server received last. So two desks editing one record
--     end with the same details whatever order their pushes arrive in.
--   - One advisory lock serialises the trigger's work and the central
--     editing of details, so the trigger always sees every committed change.
DROP TABLE quillet.subject_details;
CREATE TABLE quillet.details_change (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    record_id    bigint NOT NULL REFERENCES quillet.record(id),
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    local_id     bigint,
    changed_at   text NOT NULL,
    changed_by   text NOT NULL,
    field        smallint NOT NULL CHECK (field BETWEEN 0 AND 4),
    old_value    text NOT NULL,
    new_value    text NOT NULL,
    pushed_at    timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT details_change_once UNIQUE (station_id, local_id, changed_at)
);
CREATE INDEX details_change_by_record ON quillet.details_change (record_id, field);
CREATE TABLE quillet.details_current (
    record_id    bigint PRIMARY KEY REFERENCES quillet.record(id),
    name         text NOT NULL,
    address      text NOT NULL,
    place        text NOT NULL,
    plate        text NOT NULL,
    department   text NOT NULL
);
CREATE FUNCTION quillet.details_refresh() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    PERFORM pg_advisory_xact_lock(5838620002);
    WITH latest AS (
        SELECT DISTINCT ON (c.record_id, c.field) c.record_id, c.field, c.new_value
        FROM quillet.details_change c JOIN quillet.station s ON s.id = c.station_id
        WHERE c.record_id IN (SELECT record_id FROM added)
        ORDER BY c.record_id, c.field, c.changed_at COLLATE "C" DESC, s.name COLLATE "C" DESC, c.id DESC
    )
    INSERT INTO quillet.details_current (record_id, name, address, place, plate, department)
    SELECT record_id,
           coalesce(max(new_value) FILTER (WHERE field = 0), ''),
           coalesce(max(new_value) FILTER (WHERE field = 1), ''),
           coalesce(max(new_value) FILTER (WHERE field = 2), ''),
           coalesce(max(new_value) FILTER (WHERE field = 3), ''),
           coalesce(max(new_value) FILTER (WHERE field = 4), '')
    FROM latest GROUP BY record_id
    ON CONFLICT (record_id) DO UPDATE SET name = excluded.name, address = excluded.address,
        place = excluded.place, plate = excluded.plate, department = excluded.department;
    RETURN NULL;
END
$fn$;
CREATE TRIGGER details_change_refresh AFTER INSERT ON quillet.details_change
    REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION quillet.details_refresh();
ALTER TABLE quillet.record ADD COLUMN date_key_md integer GENERATED ALWAYS AS (
    CASE WHEN date !~ '^[0-9]{2}/[0-9]{2}/[0-9]{4}$' THEN NULL
         WHEN substr(date, 1, 2)::integer NOT BETWEEN 1 AND 12 THEN NULL
         WHEN substr(date, 4, 2)::integer NOT BETWEEN 1 AND
              CASE substr(date, 1, 2)::integer
                  WHEN 2 THEN CASE WHEN (substr(date, 7, 4)::integer % 4 = 0 AND substr(date, 7, 4)::integer % 100 <> 0)
                                        OR substr(date, 7, 4)::integer % 400 = 0 THEN 29 ELSE 28 END
                  WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 ELSE 31 END THEN NULL
         ELSE substr(date, 7, 4)::integer * 10000 + substr(date, 1, 2)::integer * 100 + substr(date, 4, 2)::integer
    END) STORED;
CREATE INDEX record_by_date_md ON quillet.record (instrument_id, date_key_md);
