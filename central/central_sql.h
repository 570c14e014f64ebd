// central_sql.h - every SQL text the central archive sends, in one place.
//
// The server keeps its tables in the schema "quillet". Statements take their
// values as parameters ($1, $2 ...) or through COPY; no value is ever pasted
// into a text here. The few texts that are put together at run time (the
// WHERE and ORDER BY of a listing) are put together from the fragments below
// and still carry every value as a parameter.
//
// Migrations: kMigrations[k] makes schema version k + 1 from version k, in one
// transaction together with its row in quillet.schema_version. A released step
// is never edited: a change is a new step at the end.
#pragma once

#include <array>
#include <string_view>

namespace quillet::central::sql {

// --- migrations -------------------------------------------------------------

// Version 1: stations, instruments, records once per (instrument, frame
// SHA-256), and every station's provenance of each record.
inline constexpr std::string_view kMigration1 = R"sql(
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
inline constexpr std::string_view kMigration2 = R"sql(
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
inline constexpr std::string_view kMigration3 = R"sql(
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

// Version 4: what statistics over a whole force read (archive/statistics.h).
// The tests of a period are found by their date key alone (record_by_date
// leads with the instrument), and the columns a tally groups and counts by
// ride along in the index, so a year of ten million records is counted from
// the index without reading a record (once VACUUM has marked the pages
// all-visible, which autovacuum does after a load).
inline constexpr std::string_view kMigration4 = R"sql(
CREATE INDEX record_tally ON quillet.record (date_key) INCLUDE (instrument_id, mode, officer, time, alcohol);
)sql";

inline constexpr std::array<std::string_view, 4> kMigrations = {kMigration1, kMigration2, kMigration3, kMigration4};

// Serialises concurrent `central init` runs for the length of a transaction.
inline constexpr std::string_view kLockMigrations = "SELECT pg_advisory_xact_lock(5838620001)";
// The schema's version: 0 when the schema was never made.
inline constexpr std::string_view kHasVersionTable = "SELECT to_regclass('quillet.schema_version') IS NOT NULL";
inline constexpr std::string_view kSchemaVersion = "SELECT coalesce(max(version), 0) FROM quillet.schema_version";
inline constexpr std::string_view kRecordVersion = "INSERT INTO quillet.schema_version (version) VALUES ($1)";

// --- push -------------------------------------------------------------------

inline constexpr std::string_view kBegin = "BEGIN";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";

// The station's row; made on its first push.
inline constexpr std::string_view kAddStation =
    "INSERT INTO quillet.station (name) VALUES ($1) ON CONFLICT (name) DO NOTHING";
inline constexpr std::string_view kStationId = "SELECT id FROM quillet.station WHERE name = $1";

// What the server holds of a station: its highest local id and that
// record's chain value (checked against the local archive before it is
// believed).
inline constexpr std::string_view kHighWater =
    "SELECT local_id, chain FROM quillet.provenance WHERE station_id = $1 "
    "ORDER BY local_id DESC LIMIT 1";
// The provenance of one local id of a station (the check when the mark does
// not match).
inline constexpr std::string_view kProvenanceAt =
    "SELECT chain FROM quillet.provenance WHERE station_id = $1 AND local_id = $2";

// Room for a whole batch in the session's temporary-table buffers, so the
// batch table never spills to disk (set before the table is first used).
inline constexpr std::string_view kTempBuffers = "SET temp_buffers = '64MB'";
// One batch goes through a temporary table filled by COPY, then into the
// tables in one statement each.
inline constexpr std::string_view kCreateBatchTable = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS push_batch (
    local_id       bigint NOT NULL,
    identifier     text NOT NULL,
    frame_sha      bytea NOT NULL,
    frame          bytea NOT NULL,
    record_number  bigint NOT NULL,
    date           text NOT NULL,
    time           text NOT NULL,
    date_key       integer,
    mode           smallint NOT NULL,
    alcohol        text NOT NULL,
    license        text NOT NULL,
    officer        text NOT NULL,
    archived_at    text NOT NULL,
    download_id    bigint NOT NULL,
    chain          bytea NOT NULL
) ON COMMIT DELETE ROWS
)sql";
// In COPY's binary format: no hex for the frames, nothing to unescape.
inline constexpr std::string_view kCopyBatch =
    "COPY push_batch (local_id, identifier, frame_sha, frame, record_number, date, time, date_key, mode,"
    " alcohol, license, officer, archived_at, download_id, chain) FROM STDIN (FORMAT binary)";
// The batch's statistics, so the planner joins it to the record table by
// index rather than by reading the whole table (kInsertProvenance; the
// first insert does not need them, and a push of new records never runs it).
inline constexpr std::string_view kAnalyzeBatch = "ANALYZE push_batch";
inline constexpr std::string_view kInsertInstruments = R"sql(
INSERT INTO quillet.instrument (identifier)
SELECT DISTINCT b.identifier FROM push_batch b
WHERE NOT EXISTS (SELECT 1 FROM quillet.instrument i WHERE i.identifier = b.identifier)
ON CONFLICT (identifier) DO NOTHING
)sql";
// The batch's new records and, for exactly those, this station's provenance,
// in one statement; it returns how many records were new. Records another
// station already sent (or sends at this moment) are skipped here (ON
// CONFLICT waits for the other transaction and then does nothing; an
// identity value may be used up, which leaves a harmless gap in the ids) and
// get their provenance from kInsertProvenance, which runs whenever fewer
// records were new than the batch held. $1: the station's id.
inline constexpr std::string_view kInsertRecords = R"sql(
WITH added AS (
    INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, date_key, mode,
                                alcohol, license, officer, archived_at)
    SELECT i.id, b.frame_sha, b.frame, b.record_number, b.date, b.time, b.date_key, b.mode,
           b.alcohol, b.license, b.officer, b.archived_at
    FROM push_batch b JOIN quillet.instrument i ON i.identifier = b.identifier
    ORDER BY b.local_id
    ON CONFLICT ON CONSTRAINT record_once DO NOTHING
    RETURNING id, instrument_id, frame_sha
), traced AS (
    INSERT INTO quillet.provenance (record_id, station_id, local_id, archived_at, download_id, chain)
    SELECT a.id, $1, b.local_id, b.archived_at, b.download_id, b.chain
    FROM added a
    JOIN quillet.instrument i ON i.id = a.instrument_id
    JOIN push_batch b ON b.identifier = i.identifier AND b.frame_sha = a.frame_sha
    ON CONFLICT (record_id, station_id) DO NOTHING
    RETURNING 1
)
SELECT (SELECT count(*) FROM added), (SELECT count(*) FROM traced)
)sql";
// This station's provenance of every record of the batch (those it holds
// already are left as they are). $1: the station's id.
inline constexpr std::string_view kInsertProvenance = R"sql(
INSERT INTO quillet.provenance (record_id, station_id, local_id, archived_at, download_id, chain)
SELECT r.id, $1, b.local_id, b.archived_at, b.download_id, b.chain
FROM push_batch b
JOIN quillet.instrument i ON i.identifier = b.identifier
JOIN quillet.record r ON r.instrument_id = i.id AND r.frame_sha = b.frame_sha
ON CONFLICT (record_id, station_id) DO NOTHING
)sql";

// Subject details go the same way, after the records (each change names its
// record by instrument and frame SHA-256, so that record is there already).
// The station's mark: the highest local change id the server holds.
inline constexpr std::string_view kDetailsHighWater =
    "SELECT coalesce(max(local_id), 0) FROM quillet.details_change WHERE station_id = $1";
inline constexpr std::string_view kCreateDetailsBatchTable = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS push_details (
    local_id    bigint NOT NULL,
    identifier  text NOT NULL,
    frame_sha   bytea NOT NULL,
    changed_at  text NOT NULL,
    changed_by  text NOT NULL,
    field       smallint NOT NULL,
    old_value   text NOT NULL,
    new_value   text NOT NULL
) ON COMMIT DELETE ROWS
)sql";
inline constexpr std::string_view kCopyDetails =
    "COPY push_details (local_id, identifier, frame_sha, changed_at, changed_by, field, old_value, new_value)"
    " FROM STDIN";
// Changes whose record the server does not hold (the batch is then refused).
inline constexpr std::string_view kDetailsWithoutRecord = R"sql(
SELECT count(*) FROM push_details b
WHERE NOT EXISTS (SELECT 1 FROM quillet.instrument i JOIN quillet.record r ON r.instrument_id = i.id
                  WHERE i.identifier = b.identifier AND r.frame_sha = b.frame_sha)
)sql";
// $1: the station's id. Returns a row per change that was new.
inline constexpr std::string_view kInsertDetails = R"sql(
WITH added AS (
    INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field,
                                        old_value, new_value)
    SELECT r.id, $1, b.local_id, b.changed_at, b.changed_by, b.field, b.old_value, b.new_value
    FROM push_details b
    JOIN quillet.instrument i ON i.identifier = b.identifier
    JOIN quillet.record r ON r.instrument_id = i.id AND r.frame_sha = b.frame_sha
    ORDER BY b.local_id
    ON CONFLICT ON CONSTRAINT details_change_once DO NOTHING
    RETURNING 1
)
SELECT count(*) FROM added
)sql";

// --- reading ----------------------------------------------------------------

// The columns of a listed record, in the order the reader expects.
inline constexpr std::string_view kRecordColumns =
    "SELECT r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode,"
    " r.alcohol, r.license, r.officer, r.archived_at, d.name, d.address, d.place, d.plate, d.department";
inline constexpr std::string_view kCountColumns = "SELECT count(*)";
inline constexpr std::string_view kRecordFrom =
    " FROM quillet.record r JOIN quillet.instrument i ON i.id = r.instrument_id"
    " LEFT JOIN quillet.details_current d ON d.record_id = r.id";

// Filter terms; each takes the next parameter where it has a $.
inline constexpr std::string_view kWhereInstrument = "i.identifier = ANY($%)";  // a text[] parameter
inline constexpr std::string_view kWhereFrom = "r.date_key >= $%";
inline constexpr std::string_view kWhereTo = "r.date_key <= $%";
// The same with the date read month/day/year.
inline constexpr std::string_view kWhereFromMonthDay = "r.date_key_md >= $%";
inline constexpr std::string_view kWhereToMonthDay = "r.date_key_md <= $%";
inline constexpr std::string_view kWhereId = "r.id = $%";
inline constexpr std::string_view kWhereMode = "r.mode = $%";
inline constexpr std::string_view kWhereLicense = "r.license = $%";
inline constexpr std::string_view kWhereAfter = "r.id > $%";
inline constexpr std::string_view kWhereStation =
    "EXISTS (SELECT 1 FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id"
    " WHERE p.record_id = r.id AND s.name = $%)";
// Case-blind search over identifier, record number ("%06d"), licence,
// officer, and the subject's name and plate. The needle comes folded by the program; the columns are folded
// here by the same table of letters (ASCII, Latin-1 and the Windows-1252
// additions), so the result does not depend on the server's locale.
inline constexpr std::string_view kFoldFrom =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŠŒŽŸ";
inline constexpr std::string_view kFoldTo =
    "abcdefghijklmnopqrstuvwxyzàáâãäåæçèéêëìíîïðñòóôõöøùúûüýþšœžÿ";
inline constexpr std::string_view kWhereSearch =
    "(strpos(translate(i.identifier, $F, $T), $%) > 0"
    " OR strpos(CASE WHEN r.record_number BETWEEN 0 AND 999999 THEN lpad(r.record_number::text, 6, '0')"
    " ELSE r.record_number::text END, $%) > 0"
    " OR strpos(translate(r.license, $F, $T), $%) > 0"
    " OR strpos(translate(r.officer, $F, $T), $%) > 0"
    " OR strpos(translate(coalesce(d.name, ''), $F, $T), $%) > 0"
    " OR strpos(translate(coalesce(d.plate, ''), $F, $T), $%) > 0)";

// Sort columns; texts compare by their bytes, as the local archive does.
inline constexpr std::string_view kSortIdentifier = "i.identifier COLLATE \"C\"";
inline constexpr std::string_view kSortNumber = "r.record_number";
inline constexpr std::string_view kSortArchivedAt = "r.archived_at COLLATE \"C\"";
inline constexpr std::string_view kSortDate = "r.date_key";
inline constexpr std::string_view kSortDateMonthDay = "r.date_key_md";
// No details and an empty detail sort alike, ahead of every filled one (as
// in the local archive).
inline constexpr std::string_view kSortName = "coalesce(d.name, '') COLLATE \"C\"";
inline constexpr std::string_view kSortAddress = "coalesce(d.address, '') COLLATE \"C\"";
inline constexpr std::string_view kSortPlace = "coalesce(d.place, '') COLLATE \"C\"";
inline constexpr std::string_view kSortPlate = "coalesce(d.plate, '') COLLATE \"C\"";
inline constexpr std::string_view kSortDepartment = "coalesce(d.department, '') COLLATE \"C\"";
inline constexpr std::string_view kSortTime = "r.time COLLATE \"C\"";
inline constexpr std::string_view kSortMode = "r.mode";
inline constexpr std::string_view kSortAlcohol = "r.alcohol COLLATE \"C\"";
inline constexpr std::string_view kSortLicense = "r.license COLLATE \"C\"";
inline constexpr std::string_view kSortOfficer = "r.officer COLLATE \"C\"";
inline constexpr std::string_view kSortId = "r.id";

inline constexpr std::string_view kInstruments = R"sql(
SELECT i.identifier, count(r.id), coalesce(min(r.archived_at COLLATE "C"), ''), coalesce(max(r.archived_at COLLATE "C"), '')
FROM quillet.instrument i LEFT JOIN quillet.record r ON r.instrument_id = i.id
GROUP BY i.identifier ORDER BY i.identifier COLLATE "C"
)sql";

// Every station's provenance of one record, oldest first.
inline constexpr std::string_view kProvenanceOf = R"sql(
SELECT s.name, p.local_id, p.archived_at, p.download_id, p.chain, p.pushed_at::text
FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id
WHERE p.record_id = $1 ORDER BY p.pushed_at, s.name
)sql";

inline constexpr std::string_view kLastId = "SELECT coalesce(max(id), 0) FROM quillet.record";

// --- the subject's details, read and edited on the central archive ----------

// Serialises editing with details_refresh (see version 3).
inline constexpr std::string_view kLockDetails = "SELECT pg_advisory_xact_lock(5838620002)";
inline constexpr std::string_view kRecordExists = "SELECT count(*) FROM quillet.record WHERE id = $1";
inline constexpr std::string_view kDetailsOf =
    "SELECT name, address, place, plate, department FROM quillet.details_current WHERE record_id = $1";
// A record's changes in the order "latest" reads them (see version 3).
inline constexpr std::string_view kDetailsHistory = R"sql(
SELECT c.changed_at, c.changed_by, c.field, c.old_value, c.new_value
FROM quillet.details_change c JOIN quillet.station s ON s.id = c.station_id
WHERE c.record_id = $1
ORDER BY c.changed_at COLLATE "C", s.name COLLATE "C", c.id
)sql";
// One change saved on the central archive. $1 record, $2 station, $3
// changed_at, $4 changed_by, $5 field, $6 old, $7 new.
inline constexpr std::string_view kAddDetailsChange = R"sql(
INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field, old_value, new_value)
VALUES ($1, $2, NULL, $3, $4, $5, $6, $7)
)sql";

inline constexpr std::string_view kStations = "SELECT name FROM quillet.station ORDER BY name COLLATE \"C\"";

// --- statistics (archive/statistics.h) -----------------------------------------
// A tally is kTallyCounts (and one kTallyAbove per threshold) over the
// records a listing's filter matches, grouped as below; the groups mean what
// the local archive's do. "$A" in kTallyAbove is the threshold's list of
// alcohol texts, a text[] parameter numbered after the filter's.
inline constexpr std::string_view kTallyCounts =
    "count(*), count(*) FILTER (WHERE r.mode = 0), count(*) FILTER (WHERE r.mode = 1),"
    " count(*) FILTER (WHERE r.mode NOT IN (0, 1))";
inline constexpr std::string_view kTallyAbove = ", count(*) FILTER (WHERE r.alcohol = ANY($A::text[]))";
// The hour of "hh:mm" (00-23, minutes 00-59); NULL for any other time text.
inline constexpr std::string_view kTallyHour =
    "CASE WHEN r.time ~ '^([01][0-9]|2[0-3]):[0-5][0-9]$' THEN substr(r.time, 1, 2)::integer END";
// The ISO weekday (1 Monday ... 7 Sunday) of a date key yyyymmdd ("%1").
inline constexpr std::string_view kTallyWeekday =
    "extract(isodow FROM make_date(%1 / 10000, %1 / 100 % 100, %1 % 100))::integer";
// The three mode groups: 0, 1 and every other byte.
inline constexpr std::string_view kTallyMode = "CASE WHEN r.mode IN (0, 1) THEN r.mode ELSE 2 END";
inline constexpr std::string_view kTallyDepartment = "d.department <> ''";

}  // namespace quillet::central::sql
