// archive_test_support.h - temporary archives and sample frames for the archive tests.
#pragma once

#include "archive/archive.h"
#include "archive/chain.h"
#include "crypto/sha256.h"
#include "tests/support/temp_folder.h"
#include "tools/instrument_sim.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::archive::test {

// The tests' one temporary-folder helper, under the name these tests know it by.
using TempFolder = quillet::testing::TempFolder;

// The same sample frame with another year: what an instrument whose memory
// was cleared sends under a record number it used before.
inline FrameBytes WithYear(FrameBytes frame, const char (&twoDigits)[3]) {
    frame[20] = static_cast<std::uint8_t>(twoDigits[0]);
    frame[21] = static_cast<std::uint8_t>(twoDigits[1]);
    return frame;
}

inline std::unique_ptr<Archive> OpenOrFail(const std::filesystem::path& file, OpenMode mode = OpenMode::ReadWrite) {
    ArchiveStatus status;
    auto archive = Archive::Open(file, mode, status);
    EXPECT_TRUE(status.Ok()) << status.message;
    return archive;
}

inline std::int64_t AddAll(Archive& archive, const std::vector<FrameBytes>& frames, std::int64_t download = 0) {
    if (download == 0) {
        EXPECT_TRUE(archive.BeginDownload(u"COM1 /dev/test", u"T", download).Ok());
    }
    std::int64_t added = -1;
    const ArchiveStatus status = archive.AddFrames(download, frames, added);
    EXPECT_TRUE(status.Ok()) << status.message;
    return added;
}

// Runs SQL on the file through a connection of its own, as another program
// (or a person with the sqlite3 shell) would.
inline void RunSql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

// A version-1 file as the first archive program left it: its schema, its
// records (copied from a current file), user_version 1.
inline void MakeVersionOneFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    RunSql(to, R"sql(
CREATE TABLE instrument (id INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE);
CREATE TABLE download (id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT, port TEXT NOT NULL,
    instrument TEXT NOT NULL, received INTEGER NOT NULL DEFAULT 0, added INTEGER NOT NULL DEFAULT 0,
    ended_how INTEGER NOT NULL DEFAULT 0);
CREATE TABLE record (id INTEGER PRIMARY KEY AUTOINCREMENT, instrument_id INTEGER NOT NULL REFERENCES instrument(id),
    record_number INTEGER NOT NULL, date TEXT NOT NULL, time TEXT NOT NULL, date_key INTEGER, mode INTEGER NOT NULL,
    alcohol TEXT NOT NULL, license TEXT NOT NULL, officer TEXT NOT NULL, archived_at TEXT NOT NULL,
    download_id INTEGER NOT NULL REFERENCES download(id), frame_sha BLOB NOT NULL, chain BLOB NOT NULL,
    frame BLOB NOT NULL);
CREATE UNIQUE INDEX record_once ON record(instrument_id, frame_sha);
CREATE INDEX record_by_number ON record(instrument_id, record_number, archived_at);
CREATE INDEX record_by_date ON record(instrument_id, date_key);
PRAGMA user_version = 1;
PRAGMA application_id = 1364544596;
)sql");
    RunSql(to, "ATTACH '" + from.string() + "' AS v2;"
               "INSERT INTO instrument SELECT * FROM v2.instrument;"
               "INSERT INTO download SELECT id, started_at, ended_at, port, instrument, received, added, ended_how"
               " FROM v2.download;"
               "INSERT INTO record SELECT id, instrument_id, record_number, date, time, date_key, mode, alcohol,"
               " license, officer, archived_at, download_id, frame_sha, chain, frame FROM v2.record;");
}

// The same file as an earlier version left it: version 6 (before the
// transparency log), 5 (also before the ledger's newer kinds: its entries,
// of the first three kinds alone, chained in the first layout), 4 (also
// before the instrument ledger), 3 (also before the file's id, heads and the
// downloads' and details' chains) or 2 (also before the index of the listed
// columns and the search index).
inline void MakeOlderFile(const std::filesystem::path& from, const std::filesystem::path& to, int version) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    RunSql(to, R"sql(
DROP TABLE log_secret;
DROP TABLE log_leaf;
DROP TABLE log_node;
DROP TABLE log_head;
ALTER TABLE download DROP COLUMN new_gaps;
ALTER TABLE download DROP COLUMN tree_size;
PRAGMA user_version = 6;
)sql");
    if (version == 6) return;
    // Each entry's chain value again in the first layout, which version 5 knew.
    std::string chains;
    {
        std::vector<ledger::LedgerEntry> entries;
        ASSERT_TRUE(OpenOrFail(from, OpenMode::ReadOnly)->LedgerEntries({}, entries).Ok());
        crypto::Sha256Digest previous{};
        for (ledger::LedgerEntry e : entries) {
            ASSERT_LE(static_cast<int>(e.kind), static_cast<int>(ledger::LedgerKind::Custody))
                << "a version 5 file holds no entry of entry " << e.id << "'s kind";
            e.layout = ledger::kFirstLayout;
            previous = LedgerChainValue(previous, e);
            chains += "UPDATE v5 SET chain = x'" + crypto::ToHex(previous) + "' WHERE id = " + std::to_string(e.id) + ";";
        }
    }
    RunSql(to, R"sql(
CREATE TABLE v5 (id INTEGER PRIMARY KEY AUTOINCREMENT, instrument_id INTEGER NOT NULL REFERENCES instrument(id),
    kind INTEGER NOT NULL, supersedes INTEGER REFERENCES ledger_entry(id), on_day INTEGER NOT NULL, until_day INTEGER,
    check_kind INTEGER NOT NULL DEFAULT 0, certificate TEXT NOT NULL DEFAULT '', party TEXT NOT NULL DEFAULT '',
    result TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reference_expiry INTEGER,
    notes TEXT NOT NULL DEFAULT '', scan_sha BLOB, scan_name TEXT NOT NULL DEFAULT '', entered_at TEXT NOT NULL,
    entered_by TEXT NOT NULL, chain BLOB NOT NULL);
INSERT INTO v5 SELECT id, instrument_id, kind, supersedes, on_day, until_day, check_kind, certificate, party, result,
    reference, reference_expiry, notes, scan_sha, scan_name, entered_at, entered_by, chain FROM ledger_entry;
)sql" + chains + R"sql(
DROP TABLE ledger_entry;
ALTER TABLE v5 RENAME TO ledger_entry;
CREATE INDEX ledger_by_instrument ON ledger_entry(instrument_id, id);
CREATE UNIQUE INDEX ledger_superseded_once ON ledger_entry(supersedes) WHERE supersedes IS NOT NULL;
PRAGMA user_version = 5;
)sql");
    if (version == 5) return;
    RunSql(to, R"sql(
DROP TABLE ledger_entry;
DROP TABLE ledger_scan;
DROP TABLE instrument_numbers;
DROP TABLE instrument_records;
PRAGMA user_version = 4;
)sql");
    if (version == 4) return;
    RunSql(to, R"sql(
DROP TABLE archive_identity;
DROP TABLE side_file_taken;
ALTER TABLE download DROP COLUMN first_number;
ALTER TABLE download DROP COLUMN last_number;
ALTER TABLE download DROP COLUMN head_id;
ALTER TABLE download DROP COLUMN head_chain;
ALTER TABLE download DROP COLUMN head_at;
ALTER TABLE download DROP COLUMN chain;
ALTER TABLE download DROP COLUMN seal;
ALTER TABLE subject_details_history DROP COLUMN chain;
PRAGMA user_version = 3;
)sql");
    if (version == 2)
        RunSql(to, R"sql(
DROP INDEX record_fields;
DROP TABLE record_search;
DROP TABLE archive_state;
CREATE INDEX record_by_number ON record(instrument_id, record_number);
CREATE INDEX record_by_date ON record(instrument_id, date_key);
PRAGMA user_version = 2;
)sql");
}

}  // namespace quillet::archive::test
