// The archive file's tables, step by step, and the upgrade that runs them.
#include "archive/schema.h"

#include "archive/instrument_numbers.h"

#include "archive/archived_record.h"
#include "archive/chain.h"
#include "archive/heads.h"
#include "archive/log_impl.h"

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quillet::archive {
namespace {

// The steps. Version N of the file is what the steps up to and including N
// make; see schema.h.

// Version 1: the instruments, the downloads and the records, each record once
// per instrument and frame SHA-256, found by number and by date.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE instrument (
    id          INTEGER PRIMARY KEY,
    identifier  TEXT NOT NULL UNIQUE
);
CREATE TABLE download (
    id          INTEGER PRIMARY KEY,
    started_at  TEXT NOT NULL,
    ended_at    TEXT,
    port        TEXT NOT NULL,
    instrument  TEXT NOT NULL,
    received    INTEGER NOT NULL DEFAULT 0,
    added       INTEGER NOT NULL DEFAULT 0,
    ended_how   INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE record (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    instrument_id  INTEGER NOT NULL REFERENCES instrument(id),
    record_number  INTEGER NOT NULL,
    date           TEXT NOT NULL,
    time           TEXT NOT NULL,
    date_key       INTEGER,
    mode           INTEGER NOT NULL,
    alcohol        TEXT NOT NULL,
    license        TEXT NOT NULL,
    officer        TEXT NOT NULL,
    archived_at    TEXT NOT NULL,
    download_id    INTEGER NOT NULL REFERENCES download(id),
    frame_sha      BLOB NOT NULL,
    chain          BLOB NOT NULL,
    frame          BLOB NOT NULL
);
CREATE UNIQUE INDEX record_once ON record(instrument_id, frame_sha);
CREATE INDEX record_by_number ON record(instrument_id, record_number);
CREATE INDEX record_by_date ON record(instrument_id, date_key);
)sql";

// Version 2: the subject's details beside each record with their history,
// the date read month/day/year for people whose instruments write it so, and
// an index for every column a window sorts by (each ends in the row id, so
// the window's pages need no sort of their own).
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE subject_details (
    record_id   INTEGER PRIMARY KEY REFERENCES record(id),
    name        TEXT NOT NULL DEFAULT '',
    address     TEXT NOT NULL DEFAULT '',
    place       TEXT NOT NULL DEFAULT '',
    plate       TEXT NOT NULL DEFAULT '',
    department  TEXT NOT NULL DEFAULT '',
    updated_at  TEXT NOT NULL
);
CREATE TABLE subject_details_history (
    id          INTEGER PRIMARY KEY,
    record_id   INTEGER NOT NULL REFERENCES record(id),
    changed_at  TEXT NOT NULL,
    changed_by  TEXT NOT NULL,
    field       INTEGER NOT NULL,
    old_value   TEXT NOT NULL,
    new_value   TEXT NOT NULL
);
CREATE INDEX subject_details_history_by_record ON subject_details_history(record_id, id);
CREATE INDEX subject_details_by_name ON subject_details(name);
CREATE INDEX subject_details_by_address ON subject_details(address);
CREATE INDEX subject_details_by_place ON subject_details(place);
CREATE INDEX subject_details_by_plate ON subject_details(plate);
CREATE INDEX subject_details_by_department ON subject_details(department);
ALTER TABLE record ADD COLUMN date_key_md INTEGER GENERATED ALWAYS AS (
    CASE WHEN length(date) = 10 AND date GLOB '[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]'
         AND CAST(substr(date, 1, 2) AS INTEGER) BETWEEN 1 AND 12
         AND CAST(substr(date, 4, 2) AS INTEGER) >= 1
         AND CAST(substr(date, 4, 2) AS INTEGER) <=
             CASE CAST(substr(date, 1, 2) AS INTEGER)
                 WHEN 2 THEN CASE WHEN (CAST(substr(date, 7, 4) AS INTEGER) % 4 = 0
                                        AND CAST(substr(date, 7, 4) AS INTEGER) % 100 <> 0)
                                       OR CAST(substr(date, 7, 4) AS INTEGER) % 400 = 0 THEN 29 ELSE 28 END
                 WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 ELSE 31 END
    THEN CAST(substr(date, 7, 4) AS INTEGER) * 10000 + CAST(substr(date, 1, 2) AS INTEGER) * 100
         + CAST(substr(date, 4, 2) AS INTEGER)
    END) VIRTUAL;
-- One index for the month/day reading of the date filter. Sorting by the
-- other columns goes without an index of its own: one per column would
-- cost some 190 bytes a record.
CREATE INDEX record_by_date_md ON record(instrument_id, date_key_md);
)sql";

// Version 3: what a window over a million records needs to answer at once.
//  - record_fields: the listed columns in one index, so that a sort by any of
//    them walks one narrow index instead of every record; it also serves a
//    date range of an instrument (it replaces record_by_date) and finding a
//    record by instrument and number (it replaces record_by_number).
//  - record_search: a full-text index of three-character pieces of the
//    record number, licence and officer (no copy of the texts, no positions):
//    it narrows a search to the records that may match.
//  - archive_state: whether archived-at times follow archive order, so that
//    a sort by them is a walk by id (the writer keeps it true).
constexpr const char* kSchemaV3 = R"sql(
DROP INDEX record_by_number;
DROP INDEX record_by_date;
CREATE INDEX record_fields ON record(instrument_id, date_key, record_number, time, mode, alcohol, license, officer);
CREATE VIRTUAL TABLE record_search USING fts5(number, license, officer, content='', detail=none, columnsize=0,
                                              tokenize='trigram');
INSERT INTO record_search(rowid, number, license, officer)
    SELECT id, printf('%06d', record_number), license, officer FROM record;
CREATE TABLE archive_state (
    name   TEXT PRIMARY KEY,
    value  INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO archive_state(name, value)
    SELECT 'archived_at_follows_id',
           NOT EXISTS (SELECT 1 FROM (SELECT archived_at < lag(archived_at) OVER (ORDER BY id) AS back FROM record)
                       WHERE back);
)sql";

// Version 4: what lets the file answer for its own end (heads.h, chain.h).
//  - archive_identity: the file's random id (one row, given by the step's
//    second half below);
//  - download: the record numbers that came, the head (the archive's last
//    record when the download ended), and the downloads' chain and seal;
//  - subject_details_history: the details chain;
//  - side_file_taken: the digests of the writer's side files already taken
//    in (archive_writer.h), so that one taken in twice (a crash between
//    the commit and its removal) is not counted twice.
// A download archived before gets the head of its own last record; the
// downloads and the details changes already there are chained in id order.
constexpr const char* kSchemaV4 = R"sql(
CREATE TABLE archive_identity (
    one      INTEGER PRIMARY KEY CHECK (one = 1),
    id       BLOB NOT NULL CHECK (length(id) = 16),
    made_at  TEXT NOT NULL
);
ALTER TABLE download ADD COLUMN first_number INTEGER;
ALTER TABLE download ADD COLUMN last_number INTEGER;
ALTER TABLE download ADD COLUMN head_id INTEGER;
ALTER TABLE download ADD COLUMN head_chain BLOB;
ALTER TABLE download ADD COLUMN head_at TEXT;
ALTER TABLE download ADD COLUMN chain BLOB;
ALTER TABLE download ADD COLUMN seal BLOB;
ALTER TABLE subject_details_history ADD COLUMN chain BLOB;
CREATE TABLE side_file_taken (
    sha       BLOB PRIMARY KEY,
    taken_at  TEXT NOT NULL
) WITHOUT ROWID;
)sql";

// Version 5: the instrument ledger (ledger/): calibrations, checks and
// service, custody, each an entry that is never changed, chained in id order
// (chain.h); AUTOINCREMENT so that the file's sequence shows a removed last
// entry. Days are yyyymmdd integers. A scan is kept once by its SHA-256 and
// in a table of its own, so that reading entries never reads scans. Nothing
// is added per record: whether a test is covered is worked out from the
// ledger when asked. Beside them, each instrument's record numbers as runs
// and its counts (instrument_numbers.h), filled from the records there by
// the step's second half, so that the overview reads no record.
constexpr const char* kSchemaV5 = R"sql(
CREATE TABLE ledger_entry (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    instrument_id     INTEGER NOT NULL REFERENCES instrument(id),
    kind              INTEGER NOT NULL,
    supersedes        INTEGER REFERENCES ledger_entry(id),
    on_day            INTEGER NOT NULL,
    until_day         INTEGER,
    check_kind        INTEGER NOT NULL DEFAULT 0,
    certificate       TEXT NOT NULL DEFAULT '',
    party             TEXT NOT NULL DEFAULT '',
    result            TEXT NOT NULL DEFAULT '',
    reference         TEXT NOT NULL DEFAULT '',
    reference_expiry  INTEGER,
    notes             TEXT NOT NULL DEFAULT '',
    scan_sha          BLOB,
    scan_name         TEXT NOT NULL DEFAULT '',
    entered_at        TEXT NOT NULL,
    entered_by        TEXT NOT NULL,
    chain             BLOB NOT NULL
);
CREATE INDEX ledger_by_instrument ON ledger_entry(instrument_id, id);
CREATE UNIQUE INDEX ledger_superseded_once ON ledger_entry(supersedes) WHERE supersedes IS NOT NULL;
CREATE TABLE ledger_scan (
    id     INTEGER PRIMARY KEY,
    sha    BLOB NOT NULL UNIQUE CHECK (length(sha) = 32),
    bytes  BLOB NOT NULL
);
CREATE TABLE instrument_numbers (
    instrument_id  INTEGER NOT NULL REFERENCES instrument(id),
    first          INTEGER NOT NULL,
    last           INTEGER NOT NULL,
    PRIMARY KEY (instrument_id, first)
) WITHOUT ROWID;
CREATE TABLE instrument_records (
    instrument_id  INTEGER PRIMARY KEY REFERENCES instrument(id),
    records        INTEGER NOT NULL,
    numbers        INTEGER NOT NULL,
    lowest         INTEGER,
    highest        INTEGER,
    last_id        INTEGER NOT NULL
);
)sql";

// Version 6: the quality-assurance programme in the ledger (ledger/):
// reference standards, operators (whose entries name an officer and no
// instrument, so instrument_id may be NULL) and the instrument register,
// and the fields of an accuracy check against a standard. SQLite cannot
// drop a NOT NULL, so the table is made anew and its rows copied, ids and
// chain values as they were; `layout` says which fields each row's chain
// value covers (chain.h): 1 for the rows made before this step. The file's
// sequence of entry ids is carried over, so that entries removed from the
// end before the upgrade still show.
constexpr const char* kSchemaV6 = R"sql(
CREATE TABLE ledger_entry_v6 (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    instrument_id     INTEGER REFERENCES instrument(id),
    kind              INTEGER NOT NULL,
    supersedes        INTEGER REFERENCES ledger_entry(id),
    on_day            INTEGER NOT NULL,
    until_day         INTEGER,
    check_kind        INTEGER NOT NULL DEFAULT 0,
    certificate       TEXT NOT NULL DEFAULT '',
    party             TEXT NOT NULL DEFAULT '',
    result            TEXT NOT NULL DEFAULT '',
    reference         TEXT NOT NULL DEFAULT '',
    reference_expiry  INTEGER,
    notes             TEXT NOT NULL DEFAULT '',
    scan_sha          BLOB,
    scan_name         TEXT NOT NULL DEFAULT '',
    entered_at        TEXT NOT NULL,
    entered_by        TEXT NOT NULL,
    chain             BLOB NOT NULL,
    layout            INTEGER NOT NULL DEFAULT 1,
    standard_kind     INTEGER NOT NULL DEFAULT 0,
    target            TEXT NOT NULL DEFAULT '',
    unit              TEXT NOT NULL DEFAULT '',
    tolerance         TEXT NOT NULL DEFAULT '',
    uses_allowed      INTEGER,
    found             TEXT NOT NULL DEFAULT '',
    officer           TEXT NOT NULL DEFAULT '',
    operator_event    INTEGER NOT NULL DEFAULT 0,
    model             TEXT NOT NULL DEFAULT '',
    serial            TEXT NOT NULL DEFAULT '',
    firmware          TEXT NOT NULL DEFAULT '',
    location          TEXT NOT NULL DEFAULT '',
    in_service_since  INTEGER
);
INSERT INTO ledger_entry_v6(id, instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party,
                            result, reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by,
                            chain, layout)
    SELECT id, instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party, result, reference,
           reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain, 1
    FROM ledger_entry ORDER BY id;
INSERT INTO sqlite_sequence(name, seq)
    SELECT 'ledger_entry_v6', seq FROM sqlite_sequence WHERE name = 'ledger_entry'
    AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'ledger_entry_v6');
UPDATE sqlite_sequence
    SET seq = max(seq, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'ledger_entry'), 0))
    WHERE name = 'ledger_entry_v6';
DROP TABLE ledger_entry;
ALTER TABLE ledger_entry_v6 RENAME TO ledger_entry;
CREATE INDEX ledger_by_instrument ON ledger_entry(instrument_id, id);
CREATE UNIQUE INDEX ledger_superseded_once ON ledger_entry(supersedes) WHERE supersedes IS NOT NULL;
)sql";

// Version 7: the transparency log beside the chains (log.h): the secret the
// salts come from, the leaves that are not records (a record's leaf follows
// from its row), the roots of the subtrees of 256 leaves and more, and the
// tree heads the file gave out; each download's new gaps and the size of the
// log its receipt names. The step's second half (GiveLog, log_store.cpp)
// makes the secret and the leaves of everything already there.
constexpr const char* kSchemaV7 = R"sql(
CREATE TABLE log_secret (
    one     INTEGER PRIMARY KEY CHECK (one = 1),
    secret  BLOB NOT NULL CHECK (length(secret) = 32)
);
CREATE TABLE log_leaf (
    leaf            INTEGER PRIMARY KEY,
    kind            INTEGER NOT NULL,
    item            INTEGER NOT NULL,
    records_before  INTEGER NOT NULL
);
CREATE UNIQUE INDEX log_leaf_item ON log_leaf(kind, item);
CREATE INDEX log_leaf_by_records ON log_leaf(records_before);
CREATE TABLE log_node (
    height  INTEGER NOT NULL,
    idx     INTEGER NOT NULL,
    hash    BLOB NOT NULL,
    PRIMARY KEY (height, idx)
) WITHOUT ROWID;
CREATE TABLE log_head (
    size     INTEGER PRIMARY KEY,
    root     BLOB NOT NULL,
    made_at  TEXT NOT NULL,
    why      TEXT NOT NULL
);
ALTER TABLE download ADD COLUMN new_gaps TEXT;
ALTER TABLE download ADD COLUMN tree_size INTEGER;
)sql";

namespace sql {
constexpr const char* kGiveIdentity = "INSERT INTO archive_identity(one, id, made_at) VALUES (1, ?, ?)";
constexpr const char* kLastOfEachDownload = "SELECT download_id, max(id) FROM record GROUP BY download_id";
constexpr const char* kChainOf = "SELECT chain FROM record WHERE id = ?";
constexpr const char* kOldDownloads =
    "SELECT id, started_at, coalesce(ended_at, ''), port, instrument, ended_how, received, added"
    " FROM download ORDER BY id";
constexpr const char* kChainOldDownload =
    "UPDATE download SET head_id = ?, head_chain = ?, head_at = ?, chain = ?, seal = ? WHERE id = ?";
constexpr const char* kOldChanges =
    "SELECT id, record_id, changed_at, changed_by, field, old_value, new_value FROM subject_details_history"
    " ORDER BY id";
constexpr const char* kChainOldChange = "UPDATE subject_details_history SET chain = ? WHERE id = ?";
}  // namespace sql

// The second half of step 4: the id, and the chains of what is there.
int GiveIdentityAndChains(SqliteConnection& db) {
    ArchiveId id{};
    crypto::RandomBytes(id);
    {
        Statement s(db.get(), sql::kGiveIdentity);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        s.Bind(1, id);
        s.Bind(2, TimeNow());
        if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    }

    // Each old download's own last record (one walk of the records).
    std::map<std::int64_t, ChainHead> heads;
    {
        Statement s(db.get(), sql::kLastOfEachDownload);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) heads[s.Int(0)].recordId = s.Int(1);
        if (rc != SQLITE_DONE) return rc;
        Statement chain(db.get(), sql::kChainOf);
        if (chain.PrepareResult() != SQLITE_OK) return chain.PrepareResult();
        for (auto& [download, head] : heads) {
            chain.Bind(1, head.recordId);
            if ((rc = chain.Step()) != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
            crypto::DigestFromBytes(chain.Blob(0), head.chain);
            chain.Reset();
        }
    }
    struct OldDownload {
        std::int64_t id, endedHow, received, added;
        std::string startedAt, endedAt, port, instrument;
    };
    std::vector<OldDownload> downloads;
    {
        Statement s(db.get(), sql::kOldDownloads);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW)
            downloads.push_back({s.Int(0), s.Int(5), s.Int(6), s.Int(7), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
        if (rc != SQLITE_DONE) return rc;
    }
    {
        Statement u(db.get(), sql::kChainOldDownload);
        if (u.PrepareResult() != SQLITE_OK) return u.PrepareResult();
        crypto::Sha256Digest previous{};
        for (const OldDownload& d : downloads) {
            DownloadRowFacts facts{.id = d.id, .startedAt = d.startedAt, .port = d.port, .instrument = d.instrument,
                                   .endedAt = d.endedAt, .endedHow = d.endedHow, .received = d.received,
                                   .added = d.added, .firstNumber = std::nullopt, .lastNumber = std::nullopt,
                                   .head = std::nullopt, .headAt = {}};
            const auto head = heads.find(d.id);
            if (head != heads.end()) {
                facts.head = head->second;
                facts.headAt = d.endedAt.empty() ? d.startedAt : d.endedAt;
            }
            const crypto::Sha256Digest chain = DownloadChainValue(previous, facts);
            const crypto::Sha256Digest seal = DownloadSeal(chain, facts);
            if (facts.head) {
                u.Bind(1, facts.head->recordId);
                u.Bind(2, facts.head->chain);
                u.Bind(3, facts.headAt);
            }
            u.Bind(4, chain);
            u.Bind(5, seal);
            u.Bind(6, d.id);
            if (int rc = u.Step(); rc != SQLITE_DONE) return rc;
            u.Reset();
            previous = chain;
        }
    }

    struct OldChange {
        std::int64_t id, recordId, field;
        std::string changedAt, changedBy, oldValue, newValue;
    };
    std::vector<OldChange> changes;
    {
        Statement s(db.get(), sql::kOldChanges);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW)
            changes.push_back({s.Int(0), s.Int(1), s.Int(4), s.Text(2), s.Text(3), s.Text(5), s.Text(6)});
        if (rc != SQLITE_DONE) return rc;
    }
    Statement u(db.get(), sql::kChainOldChange);
    if (u.PrepareResult() != SQLITE_OK) return u.PrepareResult();
    crypto::Sha256Digest previous{};
    for (const OldChange& c : changes) {
        previous = DetailsChainValue(previous, {.id = c.id, .recordId = c.recordId, .field = c.field,
                                                .changedAt = c.changedAt, .changedBy = c.changedBy,
                                                .oldValue = c.oldValue, .newValue = c.newValue});
        u.Bind(1, previous);
        u.Bind(2, c.id);
        if (int rc = u.Step(); rc != SQLITE_DONE) return rc;
        u.Reset();
    }
    return SQLITE_OK;
}

struct Migration {
    int version;      // the version this step makes
    const char* sql;
    int (*then)(SqliteConnection&) = nullptr;  // what SQL alone cannot do; SQLite's result code
};
constexpr Migration kMigrations[] = {
    {1, kSchemaV1},
    {2, kSchemaV2},
    {3, kSchemaV3},
    {4, kSchemaV4, GiveIdentityAndChains},
    {5, kSchemaV5, FillInstrumentNumbers},
    {6, kSchemaV6},
    {7, kSchemaV7, GiveLog},
};
static_assert(std::size(kMigrations) == kCurrentSchemaVersion, "one step per schema version");

namespace sql {
constexpr const char* kApplicationIdOf = "PRAGMA application_id";
constexpr const char* kUserVersionOf = "PRAGMA user_version";
constexpr const char* kObjectCount = "SELECT count(*) FROM sqlite_master";
}  // namespace sql

}  // namespace

ArchiveStatus CheckHeader(SqliteConnection& db, std::int64_t& version) {
    std::int64_t appId = 0, objects = 0;
    int rc = db.ReadInt(sql::kApplicationIdOf, appId);
    if (rc == SQLITE_OK) rc = db.ReadInt(sql::kUserVersionOf, version);
    if (rc == SQLITE_OK) rc = db.ReadInt(sql::kObjectCount, objects);
    if (rc != SQLITE_OK) return db.FromSqlite(rc, "opened");
    // A file with tables but not ours: refuse it rather than add ours.
    if (appId != kApplicationId && (appId != 0 || objects != 0))
        return db.Failure(ArchiveError::Damaged, 0, "opened");
    if (version > kCurrentSchemaVersion) return db.Failure(ArchiveError::TooNew, 0, "opened");
    return {};
}

ArchiveStatus MigrateSchema(SqliteConnection& db, int& version) {
    int rc = db.BeginWrite();
    if (rc != SQLITE_OK) return db.FromSqlite(rc, "opened");
    // Read again inside the transaction: another program may have
    // upgraded the file meanwhile.
    std::int64_t current = 0;
    ArchiveStatus status = CheckHeader(db, current);
    if (!status.Ok()) {
        db.Rollback();
        return status;
    }
    for (const Migration& m : kMigrations) {
        if (m.version <= current) continue;
        rc = db.Exec(m.sql);
        if (rc == SQLITE_OK && m.then) rc = m.then(db);
        if (rc == SQLITE_OK) {
            const std::string set = "PRAGMA user_version = " + std::to_string(m.version) +
                                    "; PRAGMA application_id = " + std::to_string(kApplicationId);
            rc = db.Exec(set.c_str());
        }
        if (rc != SQLITE_OK) {
            status = db.FromSqlite(rc, "upgraded");
            db.Rollback();
            return status;
        }
        current = m.version;
    }
    rc = db.Commit();
    if (rc != SQLITE_OK) {
        status = db.FromSqlite(rc, "upgraded");
        db.Rollback();
        return status;
    }
    version = static_cast<int>(current);
    return {};
}

}  // namespace quillet::archive
