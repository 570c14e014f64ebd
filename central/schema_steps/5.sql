-- Version 5: stations bound to logins, what each may write checked by the
-- server, details in the order the server received them, and the heads of
-- each desk's archive file kept where no desk can change them.
--   - The frame's fields, decoded on the server: quillet.widen reads 8-bit
--     text as the desks do (Windows-1252, with the five bytes that code page
--     leaves undefined kept as the C1 controls of the same value, which
--     PostgreSQL's own WIN1252 conversion refuses); frame_text, frame_date,
--     frame_time and day_month_key read the frame's fixed offsets. Each is a
--     one-expression SQL function, so PostgreSQL inlines it into the check
--     (STABLE, not IMMUTABLE, as convert_from is: an IMMUTABLE function over
--     it would not be inlined).
--     record_fields_match_frame refuses a record whose columns are not what
--     its frame says (NOT VALID: rows already held are left to the central
--     verify, which names any that disagree).
--   - station.login: the login a station pushes with (bound by the owner,
--     `quillet-cli central station add NAME --login ROLE`); login_station()
--     is the station of the session's login (session_user: a SET ROLE does
--     not change it). Stations no longer add themselves.
--   - Row-level security: a station login adds and reads only its own
--     station's provenance, details changes and checkpoints; analysts read
--     every row. Column grants (grants.sql) leave out ids and the server's
--     times, so a station can set neither, and an identity cannot be
--     overridden without the right on its column.
--   - record_added: a new record comes with its instrument as the frame names
--     it and with the adding station's provenance in the same statement,
--     archived at the time the record says; provenance_added lowers a
--     record's archived_at to the earliest archiving any station states, so
--     "Archived" is the earliest archiving by any desk.
--   - provenance.archive_id, details_change.archive_id: the desk's archive
--     file each row came from; a push's marks are per station and archive.
--     A record has one provenance per station and file (UNIQUE NULLS NOT
--     DISTINCT: rows from before this version have no archive id).
--   - details_change: ids are taken under the details lock (a BEFORE
--     STATEMENT trigger), so their order is the order the server received
--     the changes; a field's current value is its latest change in that
--     order; changed_at stays the desk's statement, but one more than five
--     minutes ahead of the server's clock is refused; a change saved on the
--     server itself (no local id) is filed as the login's, at the server's
--     time. details_current is computed again by the new rule.
--   - checkpoint: the heads of a desk's archive file (a record id and its
--     chain value) as pushed, with the time the server received them.
CREATE FUNCTION quillet.widen(bytes bytea) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT translate(convert_from(bytes, 'LATIN1'),
    U&'\0080\0082\0083\0084\0085\0086\0087\0088\0089\008A\008B\008C\008E\0091\0092\0093\0094\0095\0096\0097\0098\0099\009A\009B\009C\009E\009F',
    U&'\20AC\201A\0192\201E\2026\2020\2021\02C6\2030\0160\2039\0152\017D\2018\2019\201C\201D\2022\2013\2014\02DC\2122\0161\203A\0153\017E\0178')
$fn$;
CREATE FUNCTION quillet.frame_text(frame bytea, first integer, width integer) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT quillet.widen(substring(frame FROM first FOR
    coalesce(nullif(position('\x00'::bytea IN substring(frame FROM first FOR width)), 0) - 1, width)))
$fn$;
CREATE FUNCTION quillet.frame_date(frame bytea) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT quillet.widen(substring(
    substring(frame FROM 17 FOR 2) || '\x2f'::bytea || substring(frame FROM 19 FOR 2) || '\x2f3230'::bytea
        || substring(frame FROM 21 FOR 2)
    FROM 1 FOR ('{10,0,1,3,4,8,9}'::integer[])[position('\x00'::bytea IN substring(frame FROM 17 FOR 6)) + 1]))
$fn$;
CREATE FUNCTION quillet.frame_time(frame bytea) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT quillet.widen(substring(
    substring(frame FROM 23 FOR 2) || '\x3a'::bytea || substring(frame FROM 25 FOR 2)
    FROM 1 FOR ('{5,0,1,3,4}'::integer[])[position('\x00'::bytea IN substring(frame FROM 23 FOR 4)) + 1]))
$fn$;
CREATE FUNCTION quillet.day_month_key(date text) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $fn$
SELECT CASE WHEN date !~ '^[0-9]{2}/[0-9]{2}/[0-9]{4}$' THEN NULL
            WHEN substr(date, 4, 2)::integer NOT BETWEEN 1 AND 12 THEN NULL
            WHEN substr(date, 1, 2)::integer NOT BETWEEN 1 AND
                 CASE substr(date, 4, 2)::integer
                     WHEN 2 THEN CASE WHEN (substr(date, 7, 4)::integer % 4 = 0 AND substr(date, 7, 4)::integer % 100 <> 0)
                                           OR substr(date, 7, 4)::integer % 400 = 0 THEN 29 ELSE 28 END
                     WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 ELSE 31 END THEN NULL
            ELSE substr(date, 7, 4)::integer * 10000 + substr(date, 4, 2)::integer * 100 + substr(date, 1, 2)::integer
       END
$fn$;

-- Stations bound to logins.
ALTER TABLE quillet.station ADD COLUMN login text UNIQUE CHECK (login <> '');
CREATE FUNCTION quillet.login_station() RETURNS bigint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
SELECT id FROM quillet.station WHERE login = session_user
$fn$;

-- The earliest archiving by any station, for records held already.
UPDATE quillet.record r SET archived_at = e.archived_at
FROM (SELECT record_id, min(archived_at COLLATE "C") AS archived_at FROM quillet.provenance GROUP BY record_id) e
WHERE r.id = e.record_id AND e.archived_at < r.archived_at COLLATE "C";

ALTER TABLE quillet.record ADD CONSTRAINT record_fields_match_frame CHECK (
    substring(frame FROM 1 FOR 5) = '\x544f564952'::bytea
    AND record_number = get_byte(frame, 13) + 256 * get_byte(frame, 14) + 65536 * get_byte(frame, 15)
    AND date = quillet.frame_date(frame)
    AND time = quillet.frame_time(frame)
    AND date_key IS NOT DISTINCT FROM quillet.day_month_key(date)
    AND mode = get_byte(frame, 38)
    AND alcohol = quillet.frame_text(frame, 40, 14)
    AND license = quillet.frame_text(frame, 192, 78)
    AND officer = quillet.frame_text(frame, 211, 59)
) NOT VALID;

ALTER TABLE quillet.provenance ADD COLUMN archive_id bytea CHECK (length(archive_id) = 16);
ALTER TABLE quillet.provenance DROP CONSTRAINT provenance_pkey;
ALTER TABLE quillet.provenance ADD CONSTRAINT provenance_once
    UNIQUE NULLS NOT DISTINCT (record_id, station_id, archive_id);
DROP INDEX quillet.provenance_by_station;
CREATE INDEX provenance_by_archive ON quillet.provenance (station_id, archive_id, local_id);

CREATE FUNCTION quillet.record_added() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    me bigint := quillet.login_station();
    bad bigint;
BEGIN
    SELECT a.id INTO bad FROM added a JOIN quillet.instrument i ON i.id = a.instrument_id
    WHERE i.identifier <> quillet.frame_text(a.frame, 6, 8) LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'the instrument of a new record is not the one its frame names'
            USING ERRCODE = 'check_violation', CONSTRAINT = 'record_instrument_matches_frame';
    END IF;
    SELECT a.id INTO bad FROM added a
    WHERE NOT EXISTS (SELECT 1 FROM quillet.provenance p
                      WHERE p.record_id = a.id AND p.station_id = me AND p.archived_at = a.archived_at)
    LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'a new record must come with its provenance from the login''s own station, archived at the same time'
            USING ERRCODE = 'check_violation', CONSTRAINT = 'record_comes_with_provenance';
    END IF;
    RETURN NULL;
END
$fn$;
CREATE TRIGGER record_added AFTER INSERT ON quillet.record
    REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION quillet.record_added();

CREATE FUNCTION quillet.provenance_added() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    UPDATE quillet.record r SET archived_at = e.archived_at
    FROM (SELECT record_id, min(archived_at COLLATE "C") AS archived_at FROM added GROUP BY record_id) e
    WHERE r.id = e.record_id AND e.archived_at < r.archived_at COLLATE "C";
    RETURN NULL;
END
$fn$;
CREATE TRIGGER provenance_added AFTER INSERT ON quillet.provenance
    REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION quillet.provenance_added();

-- Details in the order the server received them.
ALTER TABLE quillet.details_change ADD COLUMN archive_id bytea CHECK (length(archive_id) = 16);
ALTER TABLE quillet.details_change DROP CONSTRAINT details_change_once;
ALTER TABLE quillet.details_change ADD CONSTRAINT details_change_once_per_archive
    UNIQUE (station_id, archive_id, local_id);
CREATE FUNCTION quillet.details_lock() RETURNS trigger
LANGUAGE plpgsql AS $fn$
BEGIN
    PERFORM pg_advisory_xact_lock(5838620002);
    RETURN NULL;
END
$fn$;
CREATE TRIGGER details_change_lock BEFORE INSERT ON quillet.details_change
    FOR EACH STATEMENT EXECUTE FUNCTION quillet.details_lock();
CREATE FUNCTION quillet.details_stamp() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    IF NEW.local_id IS NULL THEN
        NEW.changed_by := session_user;
        NEW.changed_at := to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"');
    ELSIF NEW.changed_at !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z$' THEN
        RAISE EXCEPTION 'a change of details has the time "%", which is not a UTC time', NEW.changed_at
            USING ERRCODE = 'check_violation', CONSTRAINT = 'details_change_time';
    ELSIF NEW.changed_at::timestamptz > clock_timestamp() + interval '5 minutes' THEN
        RAISE EXCEPTION 'a change of details dated % is more than five minutes ahead of the server''s clock (%): the desk''s clock needs setting',
            NEW.changed_at, to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
            USING ERRCODE = 'check_violation', CONSTRAINT = 'details_change_not_ahead';
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER details_change_stamp BEFORE INSERT ON quillet.details_change
    FOR EACH ROW EXECUTE FUNCTION quillet.details_stamp();
CREATE OR REPLACE FUNCTION quillet.details_refresh() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    PERFORM pg_advisory_xact_lock(5838620002);
    WITH latest AS (
        SELECT DISTINCT ON (c.record_id, c.field) c.record_id, c.field, c.new_value
        FROM quillet.details_change c
        WHERE c.record_id IN (SELECT record_id FROM added)
        ORDER BY c.record_id, c.field, c.id DESC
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
WITH latest AS (
    SELECT DISTINCT ON (c.record_id, c.field) c.record_id, c.field, c.new_value
    FROM quillet.details_change c
    ORDER BY c.record_id, c.field, c.id DESC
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

-- The heads of each desk's archive file.
CREATE TABLE quillet.checkpoint (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    archive_id   bytea NOT NULL CHECK (length(archive_id) = 16),
    record_id    bigint NOT NULL CHECK (record_id >= 0),
    chain        bytea NOT NULL CHECK (length(chain) = 32),
    received_at  timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT checkpoint_once UNIQUE (station_id, archive_id, record_id)
);
CREATE INDEX checkpoint_by_archive ON quillet.checkpoint (archive_id, record_id);

-- Who may read and add which rows.
ALTER TABLE quillet.station ENABLE ROW LEVEL SECURITY;
CREATE POLICY station_own ON quillet.station FOR SELECT TO quillet_station USING (login = session_user);
CREATE POLICY station_all ON quillet.station FOR SELECT TO quillet_analyst USING (true);
ALTER TABLE quillet.provenance ENABLE ROW LEVEL SECURITY;
CREATE POLICY provenance_own ON quillet.provenance FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY provenance_add ON quillet.provenance FOR INSERT TO quillet_station
    WITH CHECK (station_id = (SELECT quillet.login_station()) AND archive_id IS NOT NULL);
CREATE POLICY provenance_all ON quillet.provenance FOR SELECT TO quillet_analyst USING (true);
ALTER TABLE quillet.details_change ENABLE ROW LEVEL SECURITY;
CREATE POLICY details_change_own ON quillet.details_change FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY details_change_add ON quillet.details_change FOR INSERT TO quillet_station
    WITH CHECK (station_id = (SELECT quillet.login_station()) AND (local_id IS NULL) = (archive_id IS NULL));
CREATE POLICY details_change_all ON quillet.details_change FOR SELECT TO quillet_analyst USING (true);
ALTER TABLE quillet.checkpoint ENABLE ROW LEVEL SECURITY;
CREATE POLICY checkpoint_own ON quillet.checkpoint FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY checkpoint_add ON quillet.checkpoint FOR INSERT TO quillet_station
    WITH CHECK (station_id = (SELECT quillet.login_station()));
CREATE POLICY checkpoint_all ON quillet.checkpoint FOR SELECT TO quillet_analyst USING (true);
