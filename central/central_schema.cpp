// The central archive's schema steps and the check every call makes first
// (see central_schema.h).
#include "central/central_schema.h"

#include "central/central_impl.h"

#include <algorithm>
#include <array>

namespace quillet::central {
namespace sql {

// Version 1: stations, instruments, records once per (instrument, frame
// SHA-256), and every station's provenance of each record.
constexpr std::string_view kMigration1 = R"sql(
CREATE SCHEMA IF NOT EXISTS quillet;
CREATE TABLE quillet.schema_version (
    version     integer PRIMARY KEY,
    applied_at  timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE quillet.station (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name        text NOT NULL UNIQUE CHECK (name <> ''),
    created_at  timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE quillet.instrument (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    identifier  text NOT NULL UNIQUE
);
CREATE TABLE quillet.record (
    id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    instrument_id  bigint NOT NULL REFERENCES quillet.instrument(id),
    frame_sha      bytea NOT NULL,
    frame          bytea NOT NULL CHECK (length(frame) = 269),
    record_number  bigint NOT NULL,
    date           text NOT NULL,
    time           text NOT NULL,
    date_key       integer,
    mode           smallint NOT NULL,
    alcohol        text NOT NULL,
    license        text NOT NULL,
    officer        text NOT NULL,
    archived_at    text NOT NULL,
    received_at    timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT record_sha_matches CHECK (frame_sha = sha256(frame)),
    CONSTRAINT record_once UNIQUE (instrument_id, frame_sha)
);
CREATE INDEX record_by_date ON quillet.record (instrument_id, date_key, record_number);
CREATE TABLE quillet.provenance (
    record_id    bigint NOT NULL REFERENCES quillet.record(id),
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    local_id     bigint NOT NULL,
    archived_at  text NOT NULL,
    download_id  bigint NOT NULL,
    chain        bytea NOT NULL CHECK (length(chain) = 32),
    pushed_at    timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (record_id, station_id)
);
CREATE INDEX provenance_by_station ON quillet.provenance (station_id, local_id);
)sql";

// Version 2: the subject's details a desk adds to a record (name, address,
// place of test, vehicle plate, department). Every change is a new row, so
// the history is the rows of a record in the order they were made; the
// latest row is what holds now.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE quillet.subject_details (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    record_id    bigint NOT NULL REFERENCES quillet.record(id),
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    local_id     bigint NOT NULL,
    name         text NOT NULL DEFAULT '',
    address      text NOT NULL DEFAULT '',
    place        text NOT NULL DEFAULT '',
    plate        text NOT NULL DEFAULT '',
    department   text NOT NULL DEFAULT '',
    changed_by   text NOT NULL,
    changed_at   text NOT NULL,
    pushed_at    timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT details_once UNIQUE (station_id, local_id)
);
CREATE INDEX details_by_record ON quillet.subject_details (record_id, changed_at);
)sql";

// Version 3: the subject's details as the desks keep them, one row per
// changed field, and what holds now for each record; and the date read
// month/day/year.
//   - details_change: every change a desk pushed (local_id: the change's id
//     in that desk's archive) or saved on the central archive itself
//     (local_id null). It replaces version 2's table, which no version of the
//     program ever wrote to.
//   - details_current: the latest value of each field, kept by a trigger on
//     details_change (stations may only insert changes; the trigger runs with
//     the owner's rights). "Latest" for one field of one record: the change
//     with the latest changed_at (UTC text, so its byte order is time order);
//     at the same changed_at, the station whose name sorts last (bytes); then
//     the change the server received last. So two desks editing one record
//     end with the same details whatever order their pushes arrive in.
//   - One advisory lock serialises the trigger's work and the central
//     editing of details, so the trigger always sees every committed change.
constexpr std::string_view kMigration3 = R"sql(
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
)sql";

// Version 4: what statistics over a whole force read (statistics/).
// The tests of a period are found by their date key alone (record_by_date
// leads with the instrument), and the columns a tally groups and counts by
// ride along in the index, so a period is counted from the index without
// reading the records (once VACUUM has marked the pages all-visible, which
// autovacuum does after a load).
constexpr std::string_view kMigration4 = R"sql(
CREATE INDEX record_tally ON quillet.record (date_key) INCLUDE (instrument_id, mode, officer, time, alcohol);
)sql";

// Version 5: stations bound to logins, what each may write checked by the
// server, details in the order the server received them, and the heads of
// each desk's archive file kept where no desk can change them.
//   - The frame's fields, decoded on the server: quillet.widen reads 8-bit
//     text as the desks do (Windows-1252, with the five bytes that code page
//     leaves undefined kept as the C1 controls of the same value, which
//     PostgreSQL's own WIN1252 conversion refuses); frame_text, frame_date,
//     frame_time and day_month_key read the frame's fixed offsets. Each is a
//     one-expression SQL function, so PostgreSQL inlines it into the check
//     (STABLE, not IMMUTABLE, as convert_from is: an IMMUTABLE function over
//     it would not be inlined).
//     record_fields_match_frame refuses a record whose columns are not what
//     its frame says (NOT VALID: rows already held are left to the central
//     verify, which names any that disagree).
//   - station.login: the login a station pushes with (bound by the owner,
//     `quillet-cli central station add NAME --login ROLE`); login_station()
//     is the station of the session's login (session_user: a SET ROLE does
//     not change it). Stations no longer add themselves.
//   - Row-level security: a station login adds and reads only its own
//     station's provenance, details changes and checkpoints; analysts read
//     every row. Column grants (grants.sql) leave out ids and the server's
//     times, so a station can set neither, and an identity cannot be
//     overridden without the right on its column.
//   - record_added: a new record comes with its instrument as the frame names
//     it and with the adding station's provenance in the same statement,
//     archived at the time the record says; provenance_added lowers a
//     record's archived_at to the earliest archiving any station states, so
//     "Archived" is the earliest archiving by any desk.
//   - provenance.archive_id, details_change.archive_id: the desk's archive
//     file each row came from; a push's marks are per station and archive.
//     A record has one provenance per station and file (UNIQUE NULLS NOT
//     DISTINCT: rows from before this version have no archive id).
//   - details_change: ids are taken under the details lock (a BEFORE
//     STATEMENT trigger), so their order is the order the server received
//     the changes; a field's current value is its latest change in that
//     order; changed_at stays the desk's statement, but one more than five
//     minutes ahead of the server's clock is refused; a change saved on the
//     server itself (no local id) is filed as the login's, at the server's
//     time. details_current is computed again by the new rule.
//   - checkpoint: the heads of a desk's archive file (a record id and its
//     chain value) as pushed, with the time the server received them.
constexpr std::string_view kMigration5 = R"sql(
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
)sql";

// Version 6: the instrument ledgers of every desk (ledger/ledger.h), kept
// as the details history is: station-owned, added and never changed.
//   - ledger_entry: each entry as the desk's file holds it (local_id its id
//     there, supersedes the local id of the entry it corrects, days as
//     yyyymmdd), with the desk's chain value for it; the server's own id
//     orders the entries of all desks as it received them.
//   - ledger_scan: the certificates' scans, once per SHA-256 (the server
//     checks that they match), whichever desk sent them.
//   - ledger_entry_check, before each row: the entry follows the server's
//     last one of that station's file (local ids one after another from 1),
//     its chain value is the one its fields and that last one's chain give
//     (the desk's formula: archive/chain.h, le8 and chain_text below), it
//     supersedes an earlier entry of the same file, instrument and kind that
//     nothing supersedes yet, and it was not made more than five minutes
//     ahead of the server's clock. So a changed field, a changed or
//     reordered chain and an entry left out are refused, not kept.
//   - Row-level security as for the details: a station login adds and
//     reads only its own station's entries; analysts read every one.
constexpr std::string_view kMigration6 = R"sql(
CREATE FUNCTION quillet.le8(v bigint) RETURNS bytea
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $fn$
SELECT decode(substr(h, 15, 2) || substr(h, 13, 2) || substr(h, 11, 2) || substr(h, 9, 2)
              || substr(h, 7, 2) || substr(h, 5, 2) || substr(h, 3, 2) || substr(h, 1, 2), 'hex')
FROM (SELECT lpad(to_hex(coalesce(v, -1)), 16, '0') AS h) x
$fn$;
CREATE FUNCTION quillet.chain_text(t text) RETURNS bytea
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT quillet.le8(octet_length(convert_to(t, 'UTF8'))) || convert_to(t, 'UTF8')
$fn$;

CREATE TABLE quillet.ledger_scan (
    sha          bytea PRIMARY KEY CHECK (length(sha) = 32),
    bytes        bytea NOT NULL CHECK (length(bytes) BETWEEN 1 AND 33554432),
    received_at  timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT ledger_scan_matches CHECK (sha = sha256(bytes))
);
CREATE TABLE quillet.ledger_entry (
    id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    station_id        bigint NOT NULL REFERENCES quillet.station(id),
    archive_id        bytea NOT NULL CHECK (length(archive_id) = 16),
    local_id          bigint NOT NULL CHECK (local_id > 0),
    instrument_id     bigint NOT NULL REFERENCES quillet.instrument(id),
    kind              smallint NOT NULL CHECK (kind BETWEEN 0 AND 2),
    supersedes        bigint,
    on_day            integer NOT NULL,
    until_day         integer,
    check_kind        smallint NOT NULL CHECK (check_kind BETWEEN 0 AND 4),
    certificate       text NOT NULL,
    party             text NOT NULL,
    result            text NOT NULL,
    reference         text NOT NULL,
    reference_expiry  integer,
    notes             text NOT NULL,
    scan_sha          bytea REFERENCES quillet.ledger_scan(sha),
    scan_name         text NOT NULL,
    entered_at        text NOT NULL,
    entered_by        text NOT NULL,
    chain             bytea NOT NULL CHECK (length(chain) = 32),
    pushed_at         timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT ledger_entry_once UNIQUE (station_id, archive_id, local_id)
);
CREATE INDEX ledger_entry_by_instrument ON quillet.ledger_entry (instrument_id, id);

CREATE FUNCTION quillet.ledger_entry_check() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    zero constant bytea := decode(repeat('00', 32), 'hex');
    last_id bigint := 0;
    last_chain bytea := zero;
    identifier text;
    expected bytea;
BEGIN
    SELECT e.local_id, e.chain INTO last_id, last_chain FROM quillet.ledger_entry e
    WHERE e.station_id = NEW.station_id AND e.archive_id = NEW.archive_id
    ORDER BY e.local_id DESC LIMIT 1;
    IF NOT FOUND THEN
        last_id := 0;
        last_chain := zero;
    END IF;
    IF NEW.local_id <> last_id + 1 THEN
        RAISE EXCEPTION 'ledger entry #% of this archive does not follow the last one the server holds of it (#%)',
            NEW.local_id, last_id USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_follows';
    END IF;
    SELECT i.identifier INTO identifier FROM quillet.instrument i WHERE i.id = NEW.instrument_id;
    expected := sha256(quillet.chain_text('quillet ledger') || last_chain || quillet.le8(NEW.local_id)
        || quillet.chain_text(identifier) || quillet.le8(NEW.kind) || quillet.le8(NEW.supersedes)
        || quillet.le8(NEW.on_day) || quillet.le8(NEW.until_day) || quillet.le8(NEW.check_kind)
        || quillet.chain_text(NEW.certificate) || quillet.chain_text(NEW.party) || quillet.chain_text(NEW.result)
        || quillet.chain_text(NEW.reference) || quillet.le8(NEW.reference_expiry) || quillet.chain_text(NEW.notes)
        || coalesce(NEW.scan_sha, zero) || quillet.chain_text(NEW.scan_name) || quillet.chain_text(NEW.entered_at)
        || quillet.chain_text(NEW.entered_by));
    IF expected IS DISTINCT FROM NEW.chain THEN
        RAISE EXCEPTION 'ledger entry #% of this archive does not have the chain value its fields and the entry before it give',
            NEW.local_id USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_chain';
    END IF;
    IF NEW.supersedes IS NOT NULL AND NOT EXISTS (
            SELECT 1 FROM quillet.ledger_entry e
            WHERE e.station_id = NEW.station_id AND e.archive_id = NEW.archive_id AND e.local_id = NEW.supersedes
              AND e.instrument_id = NEW.instrument_id AND e.kind = NEW.kind
              AND NOT EXISTS (SELECT 1 FROM quillet.ledger_entry o
                              WHERE o.station_id = e.station_id AND o.archive_id = e.archive_id
                                AND o.supersedes = e.local_id)) THEN
        RAISE EXCEPTION 'ledger entry #% supersedes #%, which is not an earlier entry of the same instrument and kind still in force',
            NEW.local_id, NEW.supersedes USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_supersedes';
    END IF;
    IF NEW.entered_at !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z$' THEN
        RAISE EXCEPTION 'ledger entry #% has the time "%", which is not a UTC time', NEW.local_id, NEW.entered_at
            USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_time';
    ELSIF NEW.entered_at::timestamptz > clock_timestamp() + interval '5 minutes' THEN
        RAISE EXCEPTION 'ledger entry #% dated % is more than five minutes ahead of the server''s clock (%): the desk''s clock needs setting',
            NEW.local_id, NEW.entered_at, to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
            USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_not_ahead';
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER ledger_entry_check BEFORE INSERT ON quillet.ledger_entry
    FOR EACH ROW EXECUTE FUNCTION quillet.ledger_entry_check();

ALTER TABLE quillet.ledger_entry ENABLE ROW LEVEL SECURITY;
CREATE POLICY ledger_entry_own ON quillet.ledger_entry FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY ledger_entry_add ON quillet.ledger_entry FOR INSERT TO quillet_station
    WITH CHECK (station_id = (SELECT quillet.login_station()));
CREATE POLICY ledger_entry_all ON quillet.ledger_entry FOR SELECT TO quillet_analyst USING (true);
)sql";

// Version 7: the tests of each day and instrument, counted as they come,
// so that a force's tests per month or day, per instrument or per test mode
// are summed from a row a day and instrument instead of counted from every
// record (a year of a force is some two million records and 70,000 such
// rows). record_tallied adds each statement's records to their rows (SECURITY
// DEFINER: no login may write the table itself, stations have no right on
// it, analysts read it). A row is keyed by both date keys (either date order)
// and the instrument; a record whose date does not read keeps NULL keys,
// which the key treats as equal.
constexpr std::string_view kMigration7 = R"sql(
CREATE TABLE quillet.day_tally (
    date_key       integer,
    date_key_md    integer,
    instrument_id  bigint NOT NULL REFERENCES quillet.instrument (id),
    tests          bigint NOT NULL,
    mode0          bigint NOT NULL,
    mode1          bigint NOT NULL,
    other          bigint NOT NULL,
    CONSTRAINT day_tally_once UNIQUE NULLS NOT DISTINCT (date_key, date_key_md, instrument_id)
);
INSERT INTO quillet.day_tally
    SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
           count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
    FROM quillet.record GROUP BY 1, 2, 3;
CREATE FUNCTION quillet.record_tallied() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    -- In key order, so that two pushes adding to the same rows take their
    -- locks in the same order.
    INSERT INTO quillet.day_tally AS t
        SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
               count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
        FROM added GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
    ON CONFLICT ON CONSTRAINT day_tally_once DO UPDATE
        SET tests = t.tests + excluded.tests, mode0 = t.mode0 + excluded.mode0, mode1 = t.mode1 + excluded.mode1,
            other = t.other + excluded.other;
    RETURN NULL;
END
$fn$;
CREATE TRIGGER record_tallied AFTER INSERT ON quillet.record
    REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION quillet.record_tallied();
)sql";

// Version 8: what the discovery portal reads (portal/), with the discovery
// role's rights, and the access log it keeps.
//   - readable_record: the records the session's login may read, and how.
//     Rows: every record for an analyst or a member of quillet_discovery, a
//     station's own records (those its station holds provenance of) for a
//     station login. Unredacted (the licence, the frame's licence bytes, the
//     subject's name, address and plate) for an analyst, for a station's own
//     records, and under a discovery grant in force for the login; else
//     those columns are NULL and the frame's licence bytes (192-210 counted
//     from 1) zero. The view runs with the owner's rights over the tables,
//     so a discovery login needs no right on the licence, the frame or the
//     names at all; security_barrier keeps a caller's own conditions from
//     being evaluated on rows the view does not give it.
//   - discovery_grant: a discovery login may read one record, or one
//     instrument's tests of some days, unredacted until a day (inclusive).
//     The owner or an analyst adds one; who and when are the server's; the
//     login must be a member of quillet_discovery. Never changed: a grant
//     ends on its day.
//   - access_log: a line for every page and download the portal gives a
//     signed-in login, written through log_access() with the session's
//     login and the server's time; append-only (a trigger refuses UPDATE,
//     DELETE and TRUNCATE, also for the owner); analysts read it.
//   - Row-level security for the discovery role: every station's name,
//     every instrument's ledger, every record's provenance and every
//     checkpoint (what a court checks).
constexpr std::string_view kMigration8 = R"sql(
CREATE TABLE quillet.discovery_grant (
    id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    login          text NOT NULL,
    record_id      bigint REFERENCES quillet.record (id),
    instrument_id  bigint REFERENCES quillet.instrument (id),
    from_day       integer,
    to_day         integer,
    month_day      boolean NOT NULL DEFAULT false,
    until_day      date NOT NULL,
    granted_by     text NOT NULL DEFAULT session_user,
    granted_at     timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT discovery_grant_one_kind CHECK (
        (record_id IS NOT NULL AND instrument_id IS NULL AND from_day IS NULL AND to_day IS NULL)
        OR (record_id IS NULL AND instrument_id IS NOT NULL AND from_day IS NOT NULL AND to_day IS NOT NULL
            AND from_day <= to_day))
);
CREATE INDEX discovery_grant_by_login ON quillet.discovery_grant (login, until_day);
CREATE FUNCTION quillet.discovery_grant_check() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = NEW.login)
       OR NOT pg_has_role(NEW.login, 'quillet_discovery', 'MEMBER') THEN
        RAISE EXCEPTION 'the login % is not a member of quillet_discovery', NEW.login
            USING ERRCODE = 'check_violation', CONSTRAINT = 'discovery_grant_login';
    END IF;
    IF NEW.until_day < current_date THEN
        RAISE EXCEPTION 'a discovery grant until % would have ended already', NEW.until_day
            USING ERRCODE = 'check_violation', CONSTRAINT = 'discovery_grant_until';
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER discovery_grant_check BEFORE INSERT ON quillet.discovery_grant
    FOR EACH ROW EXECUTE FUNCTION quillet.discovery_grant_check();
ALTER TABLE quillet.discovery_grant ENABLE ROW LEVEL SECURITY;
CREATE POLICY discovery_grant_all ON quillet.discovery_grant FOR SELECT TO quillet_analyst USING (true);
CREATE POLICY discovery_grant_add ON quillet.discovery_grant FOR INSERT TO quillet_analyst
    WITH CHECK (granted_by = session_user);
CREATE POLICY discovery_grant_own ON quillet.discovery_grant FOR SELECT TO quillet_discovery
    USING (login = session_user);

CREATE VIEW quillet.readable_record WITH (security_barrier) AS
SELECT r.id, r.instrument_id, r.frame_sha, r.record_number, r.date, r.time, r.date_key, r.date_key_md, r.mode,
       r.alcohol, r.officer, r.archived_at,
       CASE WHEN o.unredacted THEN r.license END AS license,
       CASE WHEN o.unredacted THEN r.frame
            ELSE overlay(r.frame PLACING '\x00000000000000000000000000000000000000'::bytea FROM 192 FOR 19) END AS frame,
       CASE WHEN o.unredacted THEN d.name END AS name,
       CASE WHEN o.unredacted THEN d.address END AS address,
       d.place,
       CASE WHEN o.unredacted THEN d.plate END AS plate,
       d.department,
       o.unredacted
FROM quillet.record r
LEFT JOIN quillet.details_current d ON d.record_id = r.id
CROSS JOIN LATERAL (SELECT
    (SELECT pg_has_role(session_user, 'quillet_analyst', 'MEMBER'))
    OR EXISTS (SELECT 1 FROM quillet.provenance p
               WHERE p.record_id = r.id AND p.station_id = (SELECT quillet.login_station()))
    OR EXISTS (SELECT 1 FROM quillet.discovery_grant g
               WHERE g.login = session_user AND g.until_day >= current_date
                 AND (g.record_id = r.id
                      OR (g.instrument_id = r.instrument_id
                          AND CASE WHEN g.month_day THEN r.date_key_md ELSE r.date_key END
                              BETWEEN g.from_day AND g.to_day))) AS unredacted) o
WHERE (SELECT pg_has_role(session_user, 'quillet_analyst', 'MEMBER')
              OR pg_has_role(session_user, 'quillet_discovery', 'MEMBER'))
   OR EXISTS (SELECT 1 FROM quillet.provenance p
              WHERE p.record_id = r.id AND p.station_id = (SELECT quillet.login_station()));

CREATE TABLE quillet.access_log (
    id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    at       timestamptz NOT NULL DEFAULT clock_timestamp(),
    login    text NOT NULL DEFAULT session_user,
    address  text NOT NULL,
    what     text NOT NULL,
    outcome  smallint NOT NULL
);
CREATE FUNCTION quillet.log_access(address text, what text, outcome integer) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
INSERT INTO quillet.access_log (address, what, outcome) VALUES (left(address, 200), left(what, 4000), outcome)
$fn$;
REVOKE ALL ON FUNCTION quillet.log_access(text, text, integer) FROM PUBLIC;
CREATE FUNCTION quillet.access_log_kept() RETURNS trigger
LANGUAGE plpgsql AS $fn$
BEGIN
    RAISE EXCEPTION 'the access log is append-only' USING ERRCODE = 'insufficient_privilege';
END
$fn$;
CREATE TRIGGER access_log_kept BEFORE UPDATE OR DELETE ON quillet.access_log
    FOR EACH ROW EXECUTE FUNCTION quillet.access_log_kept();
CREATE TRIGGER access_log_not_truncated BEFORE TRUNCATE ON quillet.access_log
    FOR EACH STATEMENT EXECUTE FUNCTION quillet.access_log_kept();

CREATE POLICY station_discovery ON quillet.station FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY ledger_entry_discovery ON quillet.ledger_entry FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY provenance_discovery ON quillet.provenance FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY checkpoint_discovery ON quillet.checkpoint FOR SELECT TO quillet_discovery USING (true);
)sql";

constexpr std::array<std::string_view, 8> kMigrations = {kMigration1, kMigration2, kMigration3, kMigration4,
                                                         kMigration5, kMigration6, kMigration7, kMigration8};

// Serialises concurrent `central init` runs for the length of a transaction.
constexpr std::string_view kLockMigrations = "SELECT pg_advisory_xact_lock(5838620001)";
// The schema's version: 0 when the schema was never made.
constexpr std::string_view kHasVersionTable = "SELECT to_regclass('quillet.schema_version') IS NOT NULL";
constexpr std::string_view kSchemaVersion = "SELECT coalesce(max(version), 0) FROM quillet.schema_version";
constexpr std::string_view kRecordVersion = "INSERT INTO quillet.schema_version (version) VALUES ($1)";

}  // namespace sql

static_assert(kCurrentVersion == static_cast<int>(sql::kMigrations.size()), "one migration per schema version");

CentralStatus CentralArchive::Impl::CheckCurrent() {
    int version = 0;
    CentralStatus status = Version(version);
    if (!status.Ok()) return status;
    const std::string prefix = "the central archive " + describe + ": ";
    if (version == 0)
        return Fail(CentralError::NoSchema,
                    prefix + "has no schema yet; the owner creates it with 'quillet-cli central init'");
    if (version < kCurrentVersion)
        return Fail(CentralError::TooOld, prefix + "schema version " + std::to_string(version) +
                                              " is older than this program's " + std::to_string(kCurrentVersion) +
                                              "; the owner upgrades it with 'quillet-cli central init'");
    if (version > kCurrentVersion)
        return Fail(CentralError::TooNew, prefix + "schema version " + std::to_string(version) +
                                              " was made by a later version of Quillet");
    return {};
}

CentralStatus CentralArchive::Impl::Version(int& version) {
    pq::Result has = conn->Exec(sql::kHasVersionTable);
    if (!has.Ok()) return FromResult(has, "reading the schema version");
    if (has.Text(0, 0) != "t") {
        version = 0;
        return {};
    }
    pq::Result v = conn->Exec(sql::kSchemaVersion);
    if (!v.Ok()) return FromResult(v, "reading the schema version");
    version = static_cast<int>(v.Int(0, 0));
    return {};
}

int CentralArchive::CurrentSchemaVersion() { return kCurrentVersion; }

CentralStatus CentralArchive::SchemaVersion(int& version) { return m_impl->Version(version); }

CentralStatus CentralArchive::Migrate(int& from, int upTo) {
    const int target = upTo > 0 ? std::min(upTo, kCurrentVersion) : kCurrentVersion;
    CentralStatus status = m_impl->Version(from);
    if (!status.Ok()) return status;
    if (from > kCurrentVersion) return m_impl->CheckCurrent();
    pq::Connection& c = *m_impl->conn;
    for (int step = from + 1; step <= target; ++step) {
        pq::Result r = c.Exec(sql::kBegin);
        if (r.Ok()) r = c.Exec(sql::kLockMigrations);
        // Another run may have made this step while we waited for the lock.
        int now = 0;
        if (r.Ok()) {
            status = m_impl->Version(now);
            if (!status.Ok()) {
                c.Exec(sql::kRollback);
                return status;
            }
        }
        if (r.Ok() && now < step) r = c.Exec(sql::kMigrations[static_cast<std::size_t>(step - 1)]);
        if (r.Ok() && now < step) r = c.Exec(sql::kRecordVersion, {std::to_string(step)});
        if (r.Ok()) r = c.Exec(sql::kCommit);
        if (!r.Ok()) {
            status = m_impl->FromResult(r, "migrating to schema version " + std::to_string(step));
            c.Exec(sql::kRollback);
            return status;
        }
    }
    return {};
}

}  // namespace quillet::central
