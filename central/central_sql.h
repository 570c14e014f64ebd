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

inline constexpr std::array<std::string_view, 2> kMigrations = {kMigration1, kMigration2};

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
inline constexpr std::string_view kCopyBatch =
    "COPY push_batch (local_id, identifier, frame_sha, frame, record_number, date, time, date_key, mode,"
    " alcohol, license, officer, archived_at, download_id, chain) FROM STDIN";
// The batch's statistics, so the planner joins it by index rather than by
// reading the whole record table.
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

// --- reading ----------------------------------------------------------------

// The columns of a listed record, in the order the reader expects.
inline constexpr std::string_view kRecordColumns =
    "SELECT r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode,"
    " r.alcohol, r.license, r.officer, r.archived_at";
inline constexpr std::string_view kCountColumns = "SELECT count(*)";
inline constexpr std::string_view kRecordFrom =
    " FROM quillet.record r JOIN quillet.instrument i ON i.id = r.instrument_id";

// Filter terms; each takes the next parameter where it has a $.
inline constexpr std::string_view kWhereInstrument = "i.identifier = ANY($%)";  // a text[] parameter
inline constexpr std::string_view kWhereFrom = "r.date_key >= $%";
inline constexpr std::string_view kWhereTo = "r.date_key <= $%";
inline constexpr std::string_view kWhereMode = "r.mode = $%";
inline constexpr std::string_view kWhereLicense = "r.license = $%";
inline constexpr std::string_view kWhereAfter = "r.id > $%";
inline constexpr std::string_view kWhereStation =
    "EXISTS (SELECT 1 FROM quillet.provenance p JOIN quillet.station s ON s.id = p.station_id"
    " WHERE p.record_id = r.id AND s.name = $%)";
// Case-blind search over identifier, record number ("%06d"), licence and
// officer. The needle comes folded by the program; the columns are folded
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
    " OR strpos(translate(r.officer, $F, $T), $%) > 0)";

// Sort columns; texts compare by their bytes, as the local archive does.
inline constexpr std::string_view kSortIdentifier = "i.identifier COLLATE \"C\"";
inline constexpr std::string_view kSortNumber = "r.record_number";
inline constexpr std::string_view kSortArchivedAt = "r.archived_at COLLATE \"C\"";
inline constexpr std::string_view kSortDate = "r.date_key";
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

inline constexpr std::string_view kStations = "SELECT name FROM quillet.station ORDER BY name COLLATE \"C\"";

}  // namespace quillet::central::sql
