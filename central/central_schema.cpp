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

// Version 4: what statistics over a whole force read (archive/statistics.h).
// The tests of a period are found by their date key alone (record_by_date
// leads with the instrument), and the columns a tally groups and counts by
// ride along in the index, so a period is counted from the index without
// reading the records (once VACUUM has marked the pages all-visible, which
// autovacuum does after a load).
constexpr std::string_view kMigration4 = R"sql(
CREATE INDEX record_tally ON quillet.record (date_key) INCLUDE (instrument_id, mode, officer, time, alcohol);
)sql";

constexpr std::array<std::string_view, 4> kMigrations = {kMigration1, kMigration2, kMigration3, kMigration4};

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
