-- Version 8: every row a desk adds bound to what that desk's station holds,
-- the desks' own times checked, reads bound to a station's records, and the
-- push of records done by the server in one set-based call per batch.
--   - archive: each desk's archive file (its random id) belongs to the
--     station that first pushed it (bind_archive, which every push calls
--     first); the owner re-binds one for a desk that really moved (UPDATE,
--     setting rebound_at). No other station may add provenance, checkpoints,
--     changes of details or ledger entries under that archive id.
--     archive_check raises insufficient_privilege naming the station the
--     archive belongs to. The upgrade binds each archive id held already to
--     the station that pushed its records first (else the first to push any
--     row of it).
--   - instrument.first_station_id: the station whose push first brought the
--     instrument's records (set by push_records; for instruments held
--     already, the station of their earliest provenance).
--   - Records and provenance come only through push_stage and push_records
--     (SECURITY DEFINER; stations lose INSERT on record, provenance and
--     instrument). A desk sends each record's frame, its local id, its
--     archiving time, download and chain value; the server computes the
--     SHA-256 and every decoded column from the frame itself, so a record's
--     fields are its frame's by construction and the per-row checks of
--     versions 1 and 5 (record_sha_matches, record_fields_match_frame) and
--     the statement triggers record_added, provenance_added and
--     record_tallied are folded into push_records' own statements: one
--     statement decodes the batch once (push_decode, with each record's id
--     from the records' sequence), adds the records, their provenance and
--     the day rows with plain inserts and checks the archiving times in the
--     same pass; a batch the server holds some of already goes by ON
--     CONFLICT instead, from a table of the session's own. Batches that
--     share an instrument go in one after the other (a lock of the
--     transaction per instrument), so that pushes of the same records at
--     once never deadlock. The month/day date key becomes a plain column
--     the push sets (the generated expression's regular expression cost a
--     fifth of a batch).
--   - A desk's own times (provenance.archived_at, details_change.changed_at,
--     ledger_entry.entered_at) stay the desk's statement, as text (each
--     desk's chain commits to those bytes), beside the server's receipt
--     time (pushed_at, received_at: timestamptz, set by the server). Each
--     must read as a UTC time in ISO 8601 (YYYY-MM-DDTHH:MM:SS[.fff]Z),
--     not be more than five minutes ahead of the server's clock, and not be
--     before the day of the instrument's first record (a day earlier still
--     is allowed for time zones; a ledger entry may also be as early as its
--     own day).
--   - A change of details only for a record the same station holds
--     provenance of, from the same archive when it was pushed.
--   - A ledger entry (of any kind) only for an instrument in the station's
--     custody on the entry's day: the current custody entry covering that day
--     was filed under an archive bound to the station (so custody moves with
--     a re-bound archive); when none covers it, only the station that first
--     pushed the instrument's records may enter. A login with the role
--     quillet_qa (granted by the owner) may enter for any instrument.
--   - A checkpoint only for the station's own archive ids.
--   - Row-level security on record: a station login reads only the records
--     its station holds provenance of; analysts read all.
--   - record.received_at is dropped: the server's receipt of each copy is
--     its provenance's pushed_at; the foreign keys of records, provenance
--     and day rows too (push_records keeps their references, once a
--     batch); provenance is unique by station, file and local id, and
--     found by record id.

-- Whether the session's login has the quality-assurance role (which a
-- server whose roles were made before this version may lack).
CREATE FUNCTION quillet.login_is_qa() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
SELECT coalesce((SELECT pg_has_role(session_user, r.oid, 'MEMBER') FROM pg_roles r WHERE r.rolname = 'quillet_qa'),
                false)
$fn$;

-- What push_records decodes, each an expression PostgreSQL inlines (its
-- arguments a column and constants), and each the same text or key as the
-- functions of versions 3 and 5 give, without their regular expression
-- and translate() for the usual frame:
--   frame_field: frame_text's text; when the bytes up to the first zero
--     (frame_cut) are ASCII (their Latin-1 text is as long as they are),
--     that text itself, else frame_text (cut_text). push_decode takes the
--     two steps itself, each once a field, where an expression would
--     compute the cut three times.
--   frame_clock: frame_date's (`first` 17, 6 digits) or frame_time's (23,
--     4 digits) text; when those bytes are digits, the digits with their
--     separators, else those functions.
--   frame_day_key: the date key of the frame's date (DDMMYY at bytes 17 to
--     22, of 20YY), read day/month or, `month_first`, month/day; null
--     unless they are digits of a day of the calendar: what day_month_key
--     and the generated month/day key give for frame_date's text.
CREATE FUNCTION quillet.frame_cut(frame bytea, first integer, width integer) RETURNS bytea
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $fn$
SELECT substring(frame FROM first FOR coalesce(nullif(position('\x00'::bytea IN substring(frame FROM first FOR width)), 0) - 1, width))
$fn$;
CREATE FUNCTION quillet.cut_text(cut bytea, latin1 text) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT CASE WHEN octet_length(latin1) = octet_length(cut) THEN latin1 ELSE quillet.widen(cut) END
$fn$;
CREATE FUNCTION quillet.frame_field(frame bytea, first integer, width integer) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT quillet.cut_text(quillet.frame_cut(frame, first, width), convert_from(quillet.frame_cut(frame, first, width), 'LATIN1'))
$fn$;
CREATE FUNCTION quillet.frame_clock(frame bytea, first integer) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT CASE WHEN first = 17 AND get_byte(frame, 16) BETWEEN 48 AND 57 AND get_byte(frame, 17) BETWEEN 48 AND 57 AND get_byte(frame, 18) BETWEEN 48 AND 57 AND get_byte(frame, 19) BETWEEN 48 AND 57 AND get_byte(frame, 20) BETWEEN 48 AND 57 AND get_byte(frame, 21) BETWEEN 48 AND 57
            THEN convert_from(substring(frame FROM 17 FOR 2) || '\x2f'::bytea || substring(frame FROM 19 FOR 2)
                              || '\x2f3230'::bytea || substring(frame FROM 21 FOR 2), 'LATIN1')
            WHEN first = 23 AND get_byte(frame, 22) BETWEEN 48 AND 57 AND get_byte(frame, 23) BETWEEN 48 AND 57 AND get_byte(frame, 24) BETWEEN 48 AND 57 AND get_byte(frame, 25) BETWEEN 48 AND 57
            THEN convert_from(substring(frame FROM 23 FOR 2) || '\x3a'::bytea || substring(frame FROM 25 FOR 2), 'LATIN1')
            WHEN first = 17 THEN quillet.frame_date(frame)
            ELSE quillet.frame_time(frame) END
$fn$;
CREATE FUNCTION quillet.frame_day_key(frame bytea, month_first boolean) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $fn$
SELECT CASE WHEN month_first THEN CASE WHEN get_byte(frame, 16) BETWEEN 48 AND 57 AND get_byte(frame, 17) BETWEEN 48 AND 57 AND get_byte(frame, 18) BETWEEN 48 AND 57 AND get_byte(frame, 19) BETWEEN 48 AND 57 AND get_byte(frame, 20) BETWEEN 48 AND 57 AND get_byte(frame, 21) BETWEEN 48 AND 57
                 AND ((get_byte(frame, 16) - 48) * 10 + get_byte(frame, 17) - 48) BETWEEN 1 AND 12 AND ((get_byte(frame, 18) - 48) * 10 + get_byte(frame, 19) - 48) BETWEEN 1 AND
                 CASE ((get_byte(frame, 16) - 48) * 10 + get_byte(frame, 17) - 48) WHEN 2 THEN CASE WHEN (2000 + ((get_byte(frame, 20) - 48) * 10 + get_byte(frame, 21) - 48)) % 4 = 0 THEN 29 ELSE 28 END WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 ELSE 31 END
            THEN (2000 + ((get_byte(frame, 20) - 48) * 10 + get_byte(frame, 21) - 48)) * 10000 + ((get_byte(frame, 16) - 48) * 10 + get_byte(frame, 17) - 48) * 100 + ((get_byte(frame, 18) - 48) * 10 + get_byte(frame, 19) - 48) END
            ELSE CASE WHEN get_byte(frame, 16) BETWEEN 48 AND 57 AND get_byte(frame, 17) BETWEEN 48 AND 57 AND get_byte(frame, 18) BETWEEN 48 AND 57 AND get_byte(frame, 19) BETWEEN 48 AND 57 AND get_byte(frame, 20) BETWEEN 48 AND 57 AND get_byte(frame, 21) BETWEEN 48 AND 57
                 AND ((get_byte(frame, 18) - 48) * 10 + get_byte(frame, 19) - 48) BETWEEN 1 AND 12 AND ((get_byte(frame, 16) - 48) * 10 + get_byte(frame, 17) - 48) BETWEEN 1 AND
                 CASE ((get_byte(frame, 18) - 48) * 10 + get_byte(frame, 19) - 48) WHEN 2 THEN CASE WHEN (2000 + ((get_byte(frame, 20) - 48) * 10 + get_byte(frame, 21) - 48)) % 4 = 0 THEN 29 ELSE 28 END WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 ELSE 31 END
            THEN (2000 + ((get_byte(frame, 20) - 48) * 10 + get_byte(frame, 21) - 48)) * 10000 + ((get_byte(frame, 18) - 48) * 10 + get_byte(frame, 19) - 48) * 100 + ((get_byte(frame, 16) - 48) * 10 + get_byte(frame, 17) - 48) END END
$fn$;
-- The month/day key a plain column now, set by the push from the frame
-- (the owner's own inserts set it themselves): the generated expression's
-- regular expression was a fifth of a batch's time.
ALTER TABLE quillet.record ALTER COLUMN date_key_md DROP EXPRESSION;

-- Archives bound to their stations.
CREATE TABLE quillet.archive (
    archive_id  bytea PRIMARY KEY CHECK (length(archive_id) = 16),
    station_id  bigint NOT NULL REFERENCES quillet.station(id),
    bound_at    timestamptz NOT NULL DEFAULT clock_timestamp(),
    rebound_at  timestamptz
);
INSERT INTO quillet.archive (archive_id, station_id, bound_at)
SELECT DISTINCT ON (archive_id) archive_id, station_id, at
FROM (SELECT archive_id, station_id, min(pushed_at) AS at, 0 AS rank FROM quillet.provenance
      WHERE archive_id IS NOT NULL GROUP BY 1, 2
      UNION ALL
      SELECT archive_id, station_id, min(pushed_at), 1 FROM quillet.details_change
      WHERE archive_id IS NOT NULL GROUP BY 1, 2
      UNION ALL
      SELECT archive_id, station_id, min(pushed_at), 1 FROM quillet.ledger_entry GROUP BY 1, 2
      UNION ALL
      SELECT archive_id, station_id, min(received_at), 1 FROM quillet.checkpoint GROUP BY 1, 2) AS held
ORDER BY archive_id, rank, at, station_id;

ALTER TABLE quillet.instrument ADD COLUMN first_station_id bigint REFERENCES quillet.station(id);
UPDATE quillet.instrument i SET first_station_id = f.station_id
FROM (SELECT DISTINCT ON (r.instrument_id) r.instrument_id, p.station_id
      FROM quillet.provenance p JOIN quillet.record r ON r.id = p.record_id
      ORDER BY r.instrument_id, p.pushed_at, p.station_id) AS f
WHERE i.id = f.instrument_id;

-- Refuses (insufficient_privilege) a row of `what` that station `station`
-- adds under archive `archive`, unless the archive is bound to that station.
CREATE FUNCTION quillet.archive_check(station bigint, archive bytea, what text) RETURNS void
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    holder bigint;
    holder_name text;
    me_name text;
BEGIN
    IF station IS NULL THEN
        RAISE EXCEPTION 'the login % is bound to no station, so it may not add %', session_user, what
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    SELECT a.station_id, s.name INTO holder, holder_name
    FROM quillet.archive a JOIN quillet.station s ON s.id = a.station_id WHERE a.archive_id = archive;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'archive % was never pushed: its % come after its first push', encode(archive, 'hex'), what
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    IF holder <> station THEN
        SELECT s.name INTO me_name FROM quillet.station s WHERE s.id = station;
        RAISE EXCEPTION 'archive % belongs to station "%"; station "%" may not add % of it',
            encode(archive, 'hex'), holder_name, me_name, what USING ERRCODE = 'insufficient_privilege';
    END IF;
END
$fn$;

-- Binds archive `archive` to the login's station when no station holds it
-- yet, and refuses it when another station does. Returns the station's id.
CREATE FUNCTION quillet.bind_archive(archive bytea) RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    me constant bigint := quillet.login_station();
BEGIN
    IF archive IS NULL OR length(archive) <> 16 THEN
        RAISE EXCEPTION 'an archive id is 16 bytes' USING ERRCODE = 'check_violation', CONSTRAINT = 'archive_id_length';
    END IF;
    IF me IS NOT NULL THEN
        INSERT INTO quillet.archive (archive_id, station_id) VALUES (archive, me) ON CONFLICT (archive_id) DO NOTHING;
    END IF;
    PERFORM quillet.archive_check(me, archive, 'rows');
    RETURN me;
END
$fn$;

-- The first day of an instrument's records on the server (either date
-- order), null when it has none.
CREATE FUNCTION quillet.first_record_day(instrument bigint) RETURNS date
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
SELECT to_date(least((SELECT min(date_key) FROM quillet.record WHERE instrument_id = instrument),
                     (SELECT min(date_key_md) FROM quillet.record WHERE instrument_id = instrument))::text, 'YYYYMMDD')
$fn$;

-- A desk's own time `t` of something about an instrument: refused
-- (check_violation, constraint `constraint_name`) unless it reads as a UTC
-- time, is not more than five minutes ahead of the server's clock and not
-- before the day ahead of `floor_day` (the instrument's first record, or an
-- earlier day the caller allows). A floor after today is no floor: an
-- instrument whose clock runs ahead dates its records in the future, and
-- its desk must still be able to push them. `what` words the row for
-- messages.
CREATE FUNCTION quillet.desk_time_check(t text, floor_day date, what text, constraint_name text) RETURNS void
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    at timestamptz;
BEGIN
    IF t IS NULL OR t !~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](\.[0-9]{1,6})?Z$' THEN
        RAISE EXCEPTION '% has the time "%", which is not a UTC time (YYYY-MM-DDTHH:MM:SS.fffZ)', what, t
            USING ERRCODE = 'check_violation', CONSTRAINT = constraint_name;
    END IF;
    BEGIN
        at := t::timestamptz;
    EXCEPTION WHEN others THEN
        RAISE EXCEPTION '% has the time "%", which is not a day of the calendar', what, t
            USING ERRCODE = 'check_violation', CONSTRAINT = constraint_name;
    END;
    IF at > clock_timestamp() + interval '5 minutes' THEN
        RAISE EXCEPTION '% dated % is more than five minutes ahead of the server''s clock (%): the desk''s clock needs setting',
            what, t, to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
            USING ERRCODE = 'check_violation', CONSTRAINT = constraint_name;
    END IF;
    IF floor_day <= current_date AND at < (floor_day - 1)::timestamp AT TIME ZONE 'UTC' THEN
        RAISE EXCEPTION '% dated % is before the instrument''s first record (%)', what, t, floor_day
            USING ERRCODE = 'check_violation', CONSTRAINT = constraint_name;
    END IF;
END
$fn$;

-- Why station `station` may not file a ledger entry for `instrument` on
-- day `day` (yyyymmdd), null when it may (see the top of this step). Every
-- kind of entry goes by this rule.
CREATE FUNCTION quillet.ledger_refusal(station bigint, instrument bigint, day integer) RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    holder bigint;
    holder_name text;
    identifier text;
BEGIN
    IF quillet.login_is_qa() THEN
        RETURN NULL;
    END IF;
    SELECT i.identifier INTO identifier FROM quillet.instrument i WHERE i.id = instrument;
    SELECT a.station_id INTO holder FROM quillet.ledger_entry e JOIN quillet.archive a ON a.archive_id = e.archive_id
    WHERE e.instrument_id = instrument AND e.kind = 2 AND e.on_day <= day
      AND (e.until_day IS NULL OR e.until_day >= day)
      AND NOT EXISTS (SELECT 1 FROM quillet.ledger_entry o
                      WHERE o.station_id = e.station_id AND o.archive_id = e.archive_id AND o.supersedes = e.local_id)
    ORDER BY e.on_day DESC, e.id DESC LIMIT 1;
    IF FOUND THEN
        IF holder = station THEN
            RETURN NULL;
        END IF;
        SELECT s.name INTO holder_name FROM quillet.station s WHERE s.id = holder;
        RETURN format('instrument %s is in the custody of station "%s" on %s', identifier, holder_name, day);
    END IF;
    SELECT i.first_station_id, s.name INTO holder, holder_name
    FROM quillet.instrument i LEFT JOIN quillet.station s ON s.id = i.first_station_id WHERE i.id = instrument;
    IF holder = station THEN
        RETURN NULL;
    END IF;
    RETURN format('instrument %s is in no station''s custody on %s and its records were first pushed by %s',
                  identifier, day, coalesce('station "' || holder_name || '"', 'no station'));
END
$fn$;

-- The push of records. push_stage makes the session's batch table (the
-- server's own, into which the desk may only insert, by COPY) and the table
-- a batch is decoded into; push_records moves the batch in.
CREATE FUNCTION quillet.push_stage() RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    IF quillet.login_station() IS NULL THEN
        RAISE EXCEPTION 'the login % is bound to no station, so it may not push', session_user
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    IF to_regclass('pg_temp.push_batch') IS NULL THEN
        CREATE TEMPORARY TABLE push_batch (
            local_id     bigint NOT NULL,
            frame        bytea NOT NULL,
            archived_at  text NOT NULL,
            download_id  bigint NOT NULL,
            chain        bytea NOT NULL
        ) ON COMMIT DELETE ROWS;
        EXECUTE format('GRANT INSERT ON pg_temp.push_batch TO %I', session_user);
    END IF;
    IF to_regclass('pg_temp.push_decoded') IS NULL THEN
        CREATE TEMPORARY TABLE push_decoded (
            local_id       bigint NOT NULL,
            id             bigint NOT NULL,   -- the record's id: a new one, or the one held
            instrument_id  bigint NOT NULL,
            identifier     text NOT NULL,
            frame_sha      bytea NOT NULL,
            frame          bytea NOT NULL,
            record_number  bigint NOT NULL,
            date           text NOT NULL,
            time           text NOT NULL,
            date_key       integer,
            date_key_md    integer,
            mode           smallint NOT NULL,
            alcohol        text NOT NULL,
            license        text NOT NULL,
            officer        text NOT NULL,
            archived_at    text NOT NULL,
            download_id    bigint NOT NULL,
            chain          bytea NOT NULL
        ) ON COMMIT DELETE ROWS;
    END IF;
END
$fn$;

-- What push_records checks of each archiving time, the same as
-- desk_time_check, in a form PostgreSQL inlines into a statement over the
-- batch: push_time_floor is the earliest time a record of an instrument
-- whose first record is of day `first_day` may be archived at (a day
-- earlier, for time zones; none when that day is after today: an
-- instrument whose clock runs ahead dates its records in the future);
-- push_time_refused whether `t` is not a UTC time in ISO 8601 or outside
-- `earliest` .. `latest` (a day the calendar lacks fails the cast, which
-- names it).
CREATE FUNCTION quillet.push_time_floor(first_day date) RETURNS timestamptz
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT coalesce(CASE WHEN first_day <= current_date THEN (first_day - 1)::timestamp AT TIME ZONE 'UTC' END,
                '-infinity')
$fn$;
CREATE FUNCTION quillet.push_time_refused(t text, earliest timestamptz, latest timestamptz) RETURNS boolean
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT CASE WHEN length(t) <= 27 AND (t LIKE '____-__-__T__:__:__Z' OR t LIKE '____-__-__T__:__:__._%Z')
            THEN t::timestamptz NOT BETWEEN earliest AND latest
            ELSE true END
$fn$;

-- The session's batch decoded, as the desks decode it, in local id order,
-- each record with the next id of the records' sequence `ids` (a record
-- the server holds already gives its own back in push_records and leaves a
-- gap). An instrument's identifier is decoded once for each distinct
-- identifier's bytes, not once a record. Only push_records calls it.
CREATE FUNCTION quillet.push_decode(ids regclass)
RETURNS TABLE (local_id bigint, id bigint, instrument_id bigint, identifier text, frame_sha bytea, frame bytea,
               record_number bigint, date text, "time" text, date_key integer, date_key_md integer, mode smallint,
               alcohol text, license text, officer text, archived_at text, download_id bigint, chain bytea)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $fn$
#variable_conflict use_column
BEGIN
    RETURN QUERY
    WITH instruments AS MATERIALIZED (
        SELECT k.bytes, i.id, i.identifier
        FROM (SELECT DISTINCT substring(b.frame FROM 6 FOR 8) AS bytes FROM pg_temp.push_batch b) k
        JOIN quillet.instrument i ON i.identifier = quillet.frame_field(k.bytes, 1, 8)
    ), days AS MATERIALIZED (
        -- frame_clock and frame_day_key read a frame's date at bytes 17 to
        -- 22 alone: each distinct date is given to them once, at its place.
        SELECT k.bytes, quillet.frame_clock(k.frame, 17) AS date, quillet.frame_day_key(k.frame, false) AS date_key,
               quillet.frame_day_key(k.frame, true) AS date_key_md
        FROM (SELECT u.bytes, '\x00000000000000000000000000000000'::bytea || u.bytes AS frame
              FROM (SELECT DISTINCT substring(b.frame FROM 17 FOR 6) AS bytes FROM pg_temp.push_batch b) u) k
    )
    SELECT c.local_id, nextval(ids), c.instrument_id, c.identifier, sha256(c.frame), c.frame,
           (get_byte(c.frame, 13) + 256 * get_byte(c.frame, 14) + 65536 * get_byte(c.frame, 15))::bigint,
           c.date, quillet.frame_clock(c.frame, 23), c.date_key, c.date_key_md, get_byte(c.frame, 38)::smallint,
           quillet.cut_text(c.alcohol, c.alcohol_latin1), quillet.cut_text(c.license, c.license_latin1),
           quillet.cut_text(c.officer, c.officer_latin1), c.archived_at, c.download_id, c.chain
    FROM (SELECT t.*, convert_from(t.alcohol, 'LATIN1') AS alcohol_latin1,
                 convert_from(t.license, 'LATIN1') AS license_latin1, convert_from(t.officer, 'LATIN1') AS officer_latin1
          FROM (SELECT b.local_id, i.id AS instrument_id, i.identifier, b.frame, d.date, d.date_key, d.date_key_md,
                       quillet.frame_cut(b.frame, 40, 14) AS alcohol, quillet.frame_cut(b.frame, 192, 78) AS license,
                       quillet.frame_cut(b.frame, 211, 59) AS officer, b.archived_at, b.download_id, b.chain
                FROM pg_temp.push_batch b
                JOIN instruments i ON i.bytes = substring(b.frame FROM 6 FOR 8)
                JOIN days d ON d.bytes = substring(b.frame FROM 17 FOR 6)
                ORDER BY b.local_id OFFSET 0) t
          OFFSET 0) c;
END
$fn$;
REVOKE ALL ON FUNCTION quillet.push_decode(regclass) FROM PUBLIC;

-- The batch in pg_temp.push_batch into the records and this station's
-- provenance from archive `archive`, in local id order. Refuses the whole
-- batch (naming the first local id at fault) when the archive is another
-- station's, a frame is not one, a chain value not 32 bytes, or an
-- archiving time is not a time, is ahead of the server's clock or before the
-- instrument's first record. Returns how many records were new and how many
-- provenance rows were added. Each step is one statement over the batch:
-- the frames' shape, the instruments, then decoding (with each record's id
-- from the records' sequence, so that the provenance needs no join back),
-- the inserts and the check of the times together.
CREATE FUNCTION quillet.push_records(archive bytea, OUT added bigint, OUT traced bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp SET work_mem = '128MB' AS $fn$
DECLARE
    me constant bigint := quillet.login_station();
    latest constant timestamptz := clock_timestamp() + interval '5 minutes';
    ids constant regclass := pg_get_serial_sequence('quillet.record', 'id')::regclass;
    bad record;
    bad_id bigint;       -- the first record whose archiving time is refused
    bad_at text;
    bad_day date;        -- its instrument's first day
    batch bigint;
    held_some boolean := false;
    identifiers text[];
    lock_key integer;
BEGIN
    PERFORM quillet.archive_check(me, archive, 'records');
    IF (SELECT c.relowner FROM pg_class c WHERE c.oid = to_regclass('pg_temp.push_batch'))
       IS DISTINCT FROM (SELECT r.oid FROM pg_roles r WHERE r.rolname = current_user) THEN
        RAISE EXCEPTION 'the session''s batch table is not the one quillet.push_stage makes'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    -- One scan for what a frame must be before it is read.
    SELECT b.local_id, CASE
            WHEN length(b.frame) <> 269 OR substring(b.frame FROM 1 FOR 5) <> '\x544f564952'::bytea
                THEN 'is not a frame of the instrument'
            ELSE 'has a chain value that is not 32 bytes' END AS why
        INTO bad
    FROM pg_temp.push_batch b
    WHERE length(b.frame) <> 269 OR substring(b.frame FROM 1 FOR 5) <> '\x544f564952'::bytea OR length(b.chain) <> 32
    ORDER BY b.local_id LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'record #% of this archive %', bad.local_id, bad.why
            USING ERRCODE = 'check_violation', CONSTRAINT = 'provenance_frame';
    END IF;
    -- The batch's instruments (each distinct identifier's bytes decoded once).
    SELECT array_agg(DISTINCT quillet.frame_field(k.bytes, 1, 8)) INTO identifiers
    FROM (SELECT DISTINCT substring(b.frame FROM 6 FOR 8) AS bytes FROM pg_temp.push_batch b) k;
    -- Pushes of one instrument's records at the same moment (two desks of
    -- one station, a copy of a file pushed again) meet on its row, its
    -- records, their day rows and their archiving times, and the statements
    -- below take those rows' locks in orders of their own: the way of a
    -- batch all new upserts the day rows before it adds the records (the
    -- data-modifying WITH queries the main query does not read run last
    -- first), the other way adds the records before it counts their days,
    -- then updates records it found. Two such batches, each holding rows
    -- the other waits for, were a deadlock. So a batch first takes a lock of
    -- its transaction for each of its instruments, in one order: batches
    -- that share an instrument go one after the other, the others side by
    -- side (two identifiers of one hash only make their batches wait).
    FOR lock_key IN SELECT DISTINCT hashtext(n.identifier) FROM unnest(identifiers) AS n(identifier) ORDER BY 1
    LOOP
        PERFORM pg_advisory_xact_lock(583862003, lock_key);
    END LOOP;
    -- Instruments new to the server, first pushed by this station.
    INSERT INTO quillet.instrument (identifier, first_station_id)
    SELECT n.identifier, me
    FROM unnest(identifiers) AS n(identifier)
    WHERE NOT EXISTS (SELECT 1 FROM quillet.instrument i WHERE i.identifier = n.identifier)
    ON CONFLICT (identifier) DO NOTHING;
    -- A batch of records all new to the server (a desk's push, almost
    -- always) goes in by one statement: decoded once (push_decode, with the
    -- records' ids), the records, their provenance and the day rows added
    -- with plain inserts (no arbiter: ON CONFLICT's speculative insertion
    -- costs twice a plain one), and the first archiving time at fault found
    -- in the same pass (refused below, which undoes the inserts with the
    -- rest of the transaction). The days go in key order.
    -- When the server holds one of the records (another station's, this
    -- station's from another file, sent again, or added by another push at
    -- the same moment) or the batch holds a frame twice, the way below.
    BEGIN
        WITH d AS (
            SELECT * FROM quillet.push_decode(ids)
        ), new_records AS (
            INSERT INTO quillet.record (id, instrument_id, frame_sha, frame, record_number, date, time, date_key,
                                        date_key_md, mode, alcohol, license, officer, archived_at)
            OVERRIDING SYSTEM VALUE
            SELECT d.id, d.instrument_id, d.frame_sha, d.frame, d.record_number, d.date, d.time, d.date_key,
                   d.date_key_md, d.mode, d.alcohol, d.license, d.officer, d.archived_at
            FROM d
        ), traces AS (
            INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)
            SELECT d.id, me, archive, d.local_id, d.archived_at, d.download_id, d.chain FROM d
        ), days AS (
            INSERT INTO quillet.day_tally AS t
            SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
                   count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
            FROM d GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
            ON CONFLICT ON CONSTRAINT day_tally_once DO UPDATE
                SET tests = t.tests + excluded.tests, mode0 = t.mode0 + excluded.mode0,
                    mode1 = t.mode1 + excluded.mode1, other = t.other + excluded.other
        ), floors AS (
            SELECT f.instrument_id, f.first_day, quillet.push_time_floor(f.first_day) AS earliest
            FROM (SELECT d.instrument_id, least(quillet.first_record_day(d.instrument_id),
                                                to_date(min(d.date_key)::text, 'YYYYMMDD')) AS first_day
                  FROM d GROUP BY d.instrument_id) f
        )
        SELECT (SELECT count(*) FROM d), w.local_id, w.archived_at, w.first_day INTO batch, bad_id, bad_at, bad_day
        FROM (SELECT) AS one
        LEFT JOIN LATERAL (SELECT d.local_id, d.archived_at, f.first_day
                           FROM d JOIN floors f ON f.instrument_id = d.instrument_id
                           WHERE quillet.push_time_refused(d.archived_at, f.earliest, latest)
                           ORDER BY d.local_id LIMIT 1) w ON true;
    EXCEPTION WHEN unique_violation THEN
        held_some := true;
    END;
    IF held_some THEN
        -- The same decoding into the session's table, for the statements
        -- of that way, and the same check of the times before them.
        INSERT INTO pg_temp.push_decoded SELECT * FROM quillet.push_decode(ids);
        GET DIAGNOSTICS batch = ROW_COUNT;
        WITH floors AS (
            SELECT f.instrument_id, f.first_day, quillet.push_time_floor(f.first_day) AS earliest
            FROM (SELECT d.instrument_id, least(quillet.first_record_day(d.instrument_id),
                                                to_date(min(d.date_key)::text, 'YYYYMMDD')) AS first_day
                  FROM pg_temp.push_decoded d GROUP BY d.instrument_id) f
        )
        SELECT d.local_id, d.archived_at, f.first_day INTO bad_id, bad_at, bad_day
        FROM pg_temp.push_decoded d JOIN floors f ON f.instrument_id = d.instrument_id
        WHERE quillet.push_time_refused(d.archived_at, f.earliest, latest)
        ORDER BY d.local_id LIMIT 1;
    END IF;
    IF bad_id IS NOT NULL THEN
        PERFORM quillet.desk_time_check(bad_at, bad_day, 'record #' || bad_id || ' of this archive',
                                        'provenance_desk_time');
        -- Only a time that became good in the meantime (the clock went on) gets here.
        RAISE EXCEPTION 'record #% of this archive, archived at %, is ahead of the server''s clock', bad_id,
            bad_at USING ERRCODE = 'check_violation', CONSTRAINT = 'provenance_desk_time';
    END IF;
    IF NOT held_some THEN
        added := batch;
        traced := batch;
        RETURN;
    END IF;
    IF held_some THEN
        -- Some records held already (another station's, this station's from
        -- another file, or sent again), or another push at the same moment:
        -- the new ones with ON CONFLICT (which waits for the other push and
        -- then leaves its records be), then this file's provenance of every
        -- record of the batch, and each record's Archived time the earliest
        -- any station states.
        WITH new_records AS (
            INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, date_key,
                                        date_key_md, mode, alcohol, license, officer, archived_at)
            SELECT d.instrument_id, d.frame_sha, d.frame, d.record_number, d.date, d.time, d.date_key,
                   d.date_key_md, d.mode, d.alcohol, d.license, d.officer, d.archived_at
            FROM pg_temp.push_decoded d
            ORDER BY d.local_id
            ON CONFLICT ON CONSTRAINT record_once DO NOTHING
            RETURNING id, frame_sha, instrument_id, date_key, date_key_md, mode
        ), days AS (
            INSERT INTO quillet.day_tally AS t
            SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
                   count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
            FROM new_records GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
            ON CONFLICT ON CONSTRAINT day_tally_once DO UPDATE
                SET tests = t.tests + excluded.tests, mode0 = t.mode0 + excluded.mode0,
                    mode1 = t.mode1 + excluded.mode1, other = t.other + excluded.other
        ), taken AS (
            UPDATE pg_temp.push_decoded d SET id = n.id FROM new_records n WHERE n.frame_sha = d.frame_sha
        )
        SELECT count(*) INTO added FROM new_records;
        -- The records held already: their ids, by the identity's own index
        -- (the records' statistics taken first if they were never taken, so
        -- that the planner does not read another index on the instrument).
        IF NOT EXISTS (SELECT 1 FROM pg_stat_all_tables t WHERE t.relid = 'quillet.record'::regclass
                         AND coalesce(t.last_analyze, t.last_autoanalyze) IS NOT NULL) THEN
            ANALYZE quillet.record;
        END IF;
        UPDATE pg_temp.push_decoded d SET id = r.id
        FROM quillet.record r
        WHERE r.instrument_id = d.instrument_id AND r.frame_sha = d.frame_sha AND r.id <> d.id;
        WITH more AS (
            INSERT INTO quillet.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)
            SELECT d.id, me, archive, d.local_id, d.archived_at, d.download_id, d.chain FROM pg_temp.push_decoded d
            ON CONFLICT (station_id, archive_id, local_id) DO NOTHING
            RETURNING record_id, archived_at
        ), earlier AS (
            UPDATE quillet.record r SET archived_at = e.archived_at
            FROM (SELECT record_id, min(archived_at COLLATE "C") AS archived_at FROM more GROUP BY record_id) e
            WHERE r.id = e.record_id AND e.archived_at < r.archived_at COLLATE "C"
        )
        SELECT count(*) INTO traced FROM more;
    END IF;
END
$fn$;
REVOKE ALL ON FUNCTION quillet.push_stage(), quillet.push_records(bytea), quillet.bind_archive(bytea) FROM PUBLIC;

-- What versions 1, 5 and 7 checked and counted per row or per statement
-- is push_records' now; the owner's own inserts are the owner's to check.
DROP TRIGGER record_added ON quillet.record;
DROP TRIGGER provenance_added ON quillet.provenance;
DROP TRIGGER record_tallied ON quillet.record;
DROP FUNCTION quillet.record_added(), quillet.provenance_added(), quillet.record_tallied();
ALTER TABLE quillet.record DROP CONSTRAINT record_sha_matches, DROP CONSTRAINT record_fields_match_frame,
    DROP COLUMN received_at;
DROP POLICY provenance_add ON quillet.provenance;
-- The references of records and provenance are push_records' to keep, once
-- a batch: a record's instrument comes from the instrument table in the
-- same statement, a provenance row's record was inserted or found by it and
-- its station is the login's. Their foreign keys checked each row again
-- with a query of its own (a third of a batch's time); no station may
-- delete a row they refer to, so they are dropped.
-- A provenance row is one local id of one station's file: that is its
-- identity (and the push's mark), so the unique index is the mark's, and a
-- record's provenance is found by an index of the record id alone (a third
-- of the bytes of the three columns the identity took before). Rows from
-- before files had ids (no archive id) stay as they are.
CREATE UNIQUE INDEX provenance_of_file ON quillet.provenance (station_id, archive_id, local_id);
DROP INDEX quillet.provenance_by_archive;
ALTER TABLE quillet.provenance DROP CONSTRAINT provenance_once;
CREATE INDEX provenance_by_record ON quillet.provenance (record_id);
ALTER TABLE quillet.record DROP CONSTRAINT record_instrument_id_fkey;
ALTER TABLE quillet.provenance DROP CONSTRAINT provenance_record_id_fkey, DROP CONSTRAINT provenance_station_id_fkey;
-- A day row's instrument is a record's, so its foreign key (a query per day
-- row of every batch) goes too.
ALTER TABLE quillet.day_tally DROP CONSTRAINT day_tally_instrument_id_fkey;

-- Changes of details: the desk's time checked, and only for a record the
-- same station (and archive, for a pushed change) holds provenance of.
CREATE OR REPLACE FUNCTION quillet.details_stamp() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    instrument bigint;
BEGIN
    IF NEW.archive_id IS NOT NULL THEN
        PERFORM quillet.archive_check(NEW.station_id, NEW.archive_id, 'changes of details');
    END IF;
    IF NOT EXISTS (SELECT 1 FROM quillet.provenance p
                   WHERE p.record_id = NEW.record_id AND p.station_id = NEW.station_id
                     AND (NEW.archive_id IS NULL OR p.archive_id = NEW.archive_id)) THEN
        RAISE EXCEPTION 'record % was not pushed by station "%"%, so it may not change its details', NEW.record_id,
            (SELECT s.name FROM quillet.station s WHERE s.id = NEW.station_id),
            CASE WHEN NEW.archive_id IS NULL THEN '' ELSE ' from archive ' || encode(NEW.archive_id, 'hex') END
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    IF NEW.local_id IS NULL THEN
        NEW.changed_by := session_user;
        NEW.changed_at := to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"');
    ELSE
        SELECT r.instrument_id INTO instrument FROM quillet.record r WHERE r.id = NEW.record_id;
        PERFORM quillet.desk_time_check(NEW.changed_at, quillet.first_record_day(instrument),
                                        'a change of details', 'details_change_time');
    END IF;
    RETURN NEW;
END
$fn$;

-- Ledger entries: the archive the station's, the instrument in its custody
-- (or quillet_qa), the desk's time checked; then the chain as before.
CREATE FUNCTION quillet.ledger_entry_allowed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    why text;
BEGIN
    PERFORM quillet.archive_check(NEW.station_id, NEW.archive_id, 'ledger entries');
    why := quillet.ledger_refusal(NEW.station_id, NEW.instrument_id, NEW.on_day);
    IF why IS NOT NULL THEN
        RAISE EXCEPTION 'ledger entry #% of this archive: %; only that station, or a login with the role quillet_qa, may enter for it',
            NEW.local_id, why USING ERRCODE = 'insufficient_privilege';
    END IF;
    PERFORM quillet.desk_time_check(NEW.entered_at,
        least(quillet.first_record_day(NEW.instrument_id), to_date(NEW.on_day::text, 'YYYYMMDD')),
        'ledger entry #' || NEW.local_id, 'ledger_entry_time');
    RETURN NEW;
END
$fn$;
-- Before ledger_entry_check (triggers fire in the order of their names).
CREATE TRIGGER ledger_entry_allowed BEFORE INSERT ON quillet.ledger_entry
    FOR EACH ROW EXECUTE FUNCTION quillet.ledger_entry_allowed();

-- Checkpoints only of the station's own archives.
CREATE FUNCTION quillet.checkpoint_allowed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    PERFORM quillet.archive_check(NEW.station_id, NEW.archive_id, 'checkpoints');
    RETURN NEW;
END
$fn$;
CREATE TRIGGER checkpoint_allowed BEFORE INSERT ON quillet.checkpoint
    FOR EACH ROW EXECUTE FUNCTION quillet.checkpoint_allowed();

-- Who may read which archives and records.
ALTER TABLE quillet.archive ENABLE ROW LEVEL SECURITY;
CREATE POLICY archive_own ON quillet.archive FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY archive_all ON quillet.archive FOR SELECT TO quillet_analyst USING (true);
ALTER TABLE quillet.record ENABLE ROW LEVEL SECURITY;
CREATE POLICY record_own ON quillet.record FOR SELECT TO quillet_station
    USING (EXISTS (SELECT 1 FROM quillet.provenance p
                   WHERE p.record_id = record.id AND p.station_id = (SELECT quillet.login_station())));
CREATE POLICY record_all ON quillet.record FOR SELECT TO quillet_analyst USING (true);
