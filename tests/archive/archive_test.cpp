// The archive file: hashing, creation and upgrades, storing each record once,
// the chain and its verification, and the queries the list and the exports use.
#include "archive/archive.h"
#include "archive/archive_file.h"
#include "archive_test_support.h"
#include "sort_order.h"
#include "device/frame.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace quillet::archive {
namespace {

using test::AddAll;
using test::OpenOrFail;
using test::RunSql;
using test::TempFolder;
using test::WithYear;

TEST(ArchiveFile, MadeForTheUserAloneAndOpenedAgainWithItsRecords) {
    TempFolder tmp;
    const auto file = tmp.path() / "new" / "deeper" / "archive.sqlite";
    // With this mask an ordinary create would give 0644 for a file and 0755 for a folder, so the
    // 0600 and 0700 below can only come from modes the archive asks for itself. The mask belongs
    // to the whole process, so it is put back once the archive has been made.
    const mode_t old = ::umask(022);
    {
        // The inner block closes the archive before the file is examined and opened a second time,
        // so the count at the end comes from what reached the disk.
        auto archive = OpenOrFail(file);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->SchemaVersion(), Archive::CurrentSchemaVersion());
        EXPECT_EQ(AddAll(*archive, MakeSampleFrames(5, "AL000001")), 5);
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Neither "new" nor "deeper" existed, so both had to be made on the way to the file, and the
    // outer one must be as private as the inner.
    ASSERT_EQ(::stat(file.parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Reading back through ReadOnly also shows that a reader needs nothing from the connection
    // that wrote the records.
    auto again = OpenOrFail(file, OpenMode::ReadOnly);
    ASSERT_TRUE(again);
    std::int64_t count = 0;
    ASSERT_TRUE(again->Count({}, count).Ok());
    EXPECT_EQ(count, 5);
}

TEST(ArchiveFile, RefusesWhatItCannotUseAndSaysWhy) {
    TempFolder tmp;
    // Each case's `make` puts something at the path, or nothing, before Open is tried there;
    // `error` is the one reason Open must give for it.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        OpenMode mode;
        ArchiveError error;
    };
    const Case cases[] = {
        {"missing, reading", [](const auto&) {}, OpenMode::ReadOnly, ArchiveError::CannotOpen},
        {"not SQLite", [](const auto& f) { std::ofstream(f) << std::string(5000, 'x'); }, OpenMode::ReadWrite,
         ArchiveError::Damaged},
        {"another program's database", [](const auto& f) { RunSql(f, "CREATE TABLE notes(text);"); },
         OpenMode::ReadWrite, ArchiveError::Damaged},
        {"a newer version",
         [](const auto& f) {
             { auto a = OpenOrFail(f); }
             // The braces on the line before close the archive first, so this change is made to a
             // complete archive whose only oddity is its version number.
             RunSql(f, "PRAGMA user_version = 99;");
         },
         OpenMode::ReadWrite, ArchiveError::TooNew},
        {"folder is a file",
         [](const auto& f) { std::ofstream(f.parent_path().parent_path()) << "x"; },
         OpenMode::ReadWrite, ArchiveError::CannotOpen},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto file = tmp.path() / ("case" + std::to_string(++n) + ".sqlite");
        // Two steps up from this path is "blocker", which `make` writes as a plain file. The
        // folder "sub" then cannot be made beneath it, so Open fails while preparing the folder,
        // before there is any database to read.
        if (std::string(c.name) == "folder is a file") file = tmp.path() / "blocker" / "sub" / "archive.sqlite";
        c.make(file);
        ArchiveStatus status;
        auto archive = Archive::Open(file, c.mode, status);
        EXPECT_FALSE(archive) << c.name;
        EXPECT_EQ(status.error, c.error) << c.name << ": " << status.message;
        // Whatever the reason, the message must hold the full path, so that a person can tell
        // which file was refused.
        EXPECT_NE(status.message.find(file.string()), std::string::npos) << status.message;
    }
}

// The system's reasons a file cannot be written, as the archive tells them:
// alike whether SQLite met them (ErrorFromSystemCode) or the archive did
// while making the file and its folder (PrepareFailure).
TEST(ArchiveFile, SystemErrorsBecomeTheReasonAPersonCanActOn) {
    struct Case {
        int code;
        const char* name;
        ArchiveError error;
    };
    const Case cases[] = {
        {EROFS, "EROFS", ArchiveError::ReadOnly},  {EACCES, "EACCES", ArchiveError::ReadOnly},
        {ENOSPC, "ENOSPC", ArchiveError::NoSpace}, {EDQUOT, "EDQUOT", ArchiveError::NoSpace},
        {EFBIG, "EFBIG", ArchiveError::NoSpace},
    };
    // Both functions are held to one table, so a code added to one and forgotten in the other
    // fails here under its name.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorFromSystemCode(c.code), c.error) << c.name;
        const PrepareResult prepared = PrepareFailure(c.code);
        EXPECT_EQ(prepared.error, c.error) << c.name;
        // The reason is compared with the system's own text for the code, so PrepareFailure has to
        // pass that text on unaltered.
        EXPECT_EQ(prepared.reason, std::strerror(c.code)) << c.name;
    }
    // Anything else says nothing more than that the file cannot be opened.
    EXPECT_EQ(ErrorFromSystemCode(ENOENT), ArchiveError::None);
    // The two differ for a code outside the table: ErrorFromSystemCode answers None, leaving the
    // choice to its caller, while PrepareFailure has already failed and must still name an error.
    EXPECT_EQ(PrepareFailure(ENOENT).error, ArchiveError::CannotOpen);
}

TEST(ArchiveFile, ReadOnlyFileIsReportedNotWritten) {
    // Permission bits do not hold root back, so under root the read-write Open below would succeed
    // and the test would fail for no fault of the archive.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files; the end-to-end test mounts a read-only disk";
    TempFolder tmp;
    const auto file = tmp.path() / "archive.sqlite";
    { auto a = OpenOrFail(file); }
    ::chmod(file.c_str(), 0400);
    ArchiveStatus status;
    EXPECT_FALSE(Archive::Open(file, OpenMode::ReadWrite, status));
    EXPECT_EQ(status.error, ArchiveError::ReadOnly) << status.message;
    // The same file must still open for reading. This shows that the refusal above came from the
    // file's mode and not from damage, and that a failed Open leaves nothing behind that blocks
    // the next one.
    EXPECT_TRUE(Archive::Open(file, OpenMode::ReadOnly, status)) << status.message;
}

TEST(ArchiveFile, AnEmptyFileOfVersionZeroIsUpgraded) {
    // Version 0: a file that exists but
    // holds nothing (made by an interrupted first start).
    TempFolder tmp;
    const auto file = tmp.path() / "archive.sqlite";
    // Opening and closing the stream leaves a file of zero bytes. SQLite takes that for an empty
    // database whose user_version is 0, which is why it is upgraded and not refused like the text
    // file that is "not SQLite".
    std::ofstream(file).close();
    auto archive = OpenOrFail(file);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->SchemaVersion(), Archive::CurrentSchemaVersion());
    // Storing records shows that the upgrade made usable tables and did not merely set the version
    // number.
    EXPECT_EQ(AddAll(*archive, MakeSampleFrames(3, "AL000001")), 3);
}

TEST(ArchiveOnce, SameFrameFromSameInstrumentIsStoredOnce) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    const auto frames = MakeSampleFrames(20, "AL000001");
    // AddAll gives the number of records newly stored, not the number handed to it; the repeats
    // below depend on that difference.
    EXPECT_EQ(AddAll(*archive, frames), 20);
    EXPECT_EQ(AddAll(*archive, frames), 0);  // downloaded again

    // Memory cleared: the same numbers come back with other dates.
    std::vector<FrameBytes> again;
    // Only the date is altered, so the instrument and record numbers are those already stored. The
    // frames must still count as new, which means that a record's identity cannot rest on its
    // number alone.
    for (const FrameBytes& f : frames) again.push_back(WithYear(f, "26"));
    again.push_back(again.front());  // and a repeat inside one batch
    // Of the 21 frames 20 are stored: the repeated first one has to be recognised against its own
    // batch as well as against earlier downloads.
    EXPECT_EQ(AddAll(*archive, again), 20);

    // The same frame bytes but from another instrument are another record.
    EXPECT_EQ(AddAll(*archive, MakeSampleFrames(20, "AL000002")), 20);

    std::int64_t count = 0;
    ASSERT_TRUE(archive->Count({}, count).Ok());
    // 20 from the first download, none from the second, 20 with the other year and 20 from the
    // second instrument make 60.
    EXPECT_EQ(count, 60);

    std::vector<DownloadInfo> downloads;
    ASSERT_TRUE(archive->Downloads(0, downloads).Ok());
    // Four calls of AddAll make four downloads, even though one of them stored nothing. Newest
    // first, index 0 is AL000002, 1 the other dates, 2 the plain repeat and 3 the first download.
    ASSERT_EQ(downloads.size(), 4u);
    EXPECT_EQ(downloads[1].received, 21);  // newest first: the cleared-memory download
    EXPECT_EQ(downloads[1].added, 20);
    EXPECT_EQ(downloads[2].received, 20);
    EXPECT_EQ(downloads[2].added, 0);
    // Adding records does not end a download: it stays Running until EndDownload is called with
    // its id.
    EXPECT_EQ(downloads[2].end, DownloadEnd::Running);
    ASSERT_TRUE(archive->EndDownload(downloads[2].id, DownloadEnd::LinkLost).Ok());
    std::optional<DownloadInfo> ended;
    ASSERT_TRUE(archive->DownloadById(downloads[2].id, ended).Ok());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, DownloadEnd::LinkLost);
    // The end time is read back through DownloadById, so the ending must have been stored and not
    // just accepted.
    EXPECT_FALSE(ended->endedAt.empty());
}

TEST(ArchiveStored, RecordKeepsFrameDecodedFieldsAndNoLanguage) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    const FrameBytes frame = MakeSampleFrame(1234, "AL000777");
    AddAll(*archive, {frame});
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({}, rows).Ok());
    ASSERT_EQ(rows.size(), 1u);
    const ArchivedRecord& r = rows[0];
    EXPECT_EQ(r.frame, frame);
    EXPECT_EQ(r.frameSha, crypto::Sha256(frame));
    EXPECT_EQ(r.recordNumber, 1234);
    // Sample frames take their test mode from the record number: 1234 % 3 is 1.
    EXPECT_EQ(r.mode, 1234 % 3);
    // A time such as 2020-01-01T00:00:00.000Z has 24 characters. The fixed width and the closing Z
    // let times be compared as plain text, as later tests do.
    EXPECT_EQ(r.archivedAt.size(), 24u);
    EXPECT_EQ(r.archivedAt.back(), 'Z');
    // The first record has no predecessor, so its chain starts from a value-initialised digest.
    // The value also covers the instrument, the archiving time and the download, which is how
    // Verify notices a change to a column that the frame itself cannot vouch for.
    EXPECT_EQ(r.chain, ChainValue(crypto::Sha256Digest{}, frame, u"AL000777", r.archivedAt, r.downloadId));

    // The mode texts are handed over only when the record is read. Getting the same result as
    // decoding the frame directly with these texts shows that none were fixed when it was stored.
    const TestModeTexts modes{u"Aktiv", u"Passiv", u"Resufe"};
    EXPECT_EQ(ToRecord(r, modes), DecodeFrame(frame, modes));
}

// The date key kept beside each record is the day its decoded date reads as,
// day/month/year, and none for a date that does not read so: a day that
// does not exist, digits that are not, a zero that cuts the date short,
// bytes above ASCII. Verify holds every stored key to the same rule.
TEST(ArchiveStored, TheDateKeyIsTheDayItsDateReadsAs) {
    // Each entry is six bytes, day, month and two-digit year, with the key expected for it:
    // "311225" gives 20251231, while "290225" gives none because 2025 has no 29 February. Some
    // literals are split in two because a hex escape takes in every hex digit after it, so the
    // digits that follow would otherwise become part of the escape.
    const std::pair<const char*, std::optional<std::int32_t>> dates[] = {
        {"311225", 20251231}, {"290224", 20240229}, {"290225", std::nullopt}, {"310425", std::nullopt},
        {"011300", std::nullopt}, {"000125", std::nullopt}, {"1a0125", std::nullopt}, {"01\x00" "125", std::nullopt},
        {"\xB9" "10125", std::nullopt}, {"0101\xB2\xB5", std::nullopt}, {"010100", 20000101}, {"      ", std::nullopt},
    };
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    std::vector<FrameBytes> frames;
    for (std::size_t k = 0; k < std::size(dates); ++k) {
        // Numbering from k + 1 keeps the frames distinct, so that none is dropped as a repeat and
        // there is one row for each date.
        FrameBytes f = MakeSampleFrame(static_cast<std::uint32_t>(k + 1), "AL000001");
        // The date lies in bytes 16 to 21 of the frame. Copying a fixed six bytes, not up to a
        // terminator, carries the entry with a zero inside it across whole.
        std::copy_n(dates[k].first, 6, f.begin() + 16);
        frames.push_back(f);
    }
    AddAll(*archive, frames);
    std::vector<ArchivedRecord> rows;
    // Archive order is the order of insertion, so row k belongs to date k; another sort would pair
    // keys with the wrong dates.
    ASSERT_TRUE(archive->List({.sort = SortKey::ArchiveOrder}, rows).Ok());
    ASSERT_EQ(rows.size(), std::size(dates));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE("date " + std::to_string(k));
        EXPECT_EQ(rows[k].dateKey, dates[k].second);
        // The stored key must also equal what the parser makes of the decoded text, so that the
        // key and the visible date cannot drift apart.
        EXPECT_EQ(rows[k].dateKey, calendar::ParseDayMonthYear(rows[k].date));
    }
    // Records without a key are not damage: Verify has to accept an absent key wherever the date
    // does not read as a day.
    EXPECT_TRUE(archive->Verify().intact);
}

// Builds an archive of `count` records, changes it with `sql`, verifies.
VerifyResult TamperAndVerify(const std::string& sql, int count = 6) {
    // Ids 1 to 3 belong to the first instrument and download, and ids from 4 on to the second,
    // with record numbers from 50. `count` must be at least 3, since the remainder is converted to
    // an unsigned size.
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    {
        auto archive = OpenOrFail(file);
        AddAll(*archive, MakeSampleFrames(3, "AL000001"));
        AddAll(*archive, MakeSampleFrames(static_cast<std::size_t>(count - 3), "AL000002", 50));
    }
    if (!sql.empty()) RunSql(file, sql);
    // The archive was closed before the SQL ran and is opened afresh here, so Verify sees only
    // what the file now holds.
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    return archive->Verify();
}

TEST(ArchiveChain, IntactArchiveVerifies) {
    // The untouched archive is the control for the tampering cases: without it, a Verify that
    // called everything damaged would pass them.
    const VerifyResult r = TamperAndVerify("");
    EXPECT_TRUE(r.status.Ok());
    EXPECT_TRUE(r.intact) << r.reason;
    EXPECT_EQ(r.checked, 6);
    EXPECT_FALSE(r.firstDamagedId);
}

// Record 4 is the first of the second instrument and download, so setting its instrument or
// download to 1 names a row that exists but is wrong. The "as a text" and "as a blob" cases store
// another type in the column, which must not be read as the right value. The swap goes through id
// -4 because two rows cannot hold one id, even for a moment.
TEST(ArchiveChain, AChangeInAnyStoredColumnIsFoundAtItsRecord) {
    // Each change with the reason Verify gives for it.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"frame byte", "UPDATE record SET frame = substr(frame, 1, 100) || x'01' || substr(frame, 102) WHERE id = 4",
         "does not match its SHA-256"},
        {"frame cut", "UPDATE record SET frame = substr(frame, 1, 268) WHERE id = 4", "not a whole frame"},
        {"frame_sha", "UPDATE record SET frame_sha = zeroblob(32) WHERE id = 4", "does not match its SHA-256"},
        {"instrument", "UPDATE record SET instrument_id = 1 WHERE id = 4", "instrument identifier"},
        {"instrument gone", "UPDATE record SET instrument_id = 99 WHERE id = 4", "instrument identifier"},
        {"instrument as a text", "UPDATE record SET instrument_id = 'two' WHERE id = 4", "instrument identifier"},
        {"instrument row", "UPDATE instrument SET identifier = 'AL000009' WHERE id = 2", "instrument identifier"},
        {"record_number", "UPDATE record SET record_number = record_number + 1 WHERE id = 4", "record number"},
        {"record_number as a blob", "UPDATE record SET record_number = CAST(record_number AS BLOB) WHERE id = 4",
         "record number"},
        {"date", "UPDATE record SET date = '01/01/2099' WHERE id = 4", "the date does not"},
        {"time", "UPDATE record SET time = '23:59' WHERE id = 4", "the time does not"},
        {"date_key", "UPDATE record SET date_key = 20991231 WHERE id = 4", "date key"},
        {"date_key removed", "UPDATE record SET date_key = NULL WHERE id = 4", "date key"},
        {"date_key as a text", "UPDATE record SET date_key = 'x' || date_key WHERE id = 4", "date key"},
        {"mode", "UPDATE record SET mode = 1 - (mode % 2) WHERE id = 4", "test mode"},
        {"mode as a blob", "UPDATE record SET mode = CAST(mode AS BLOB) WHERE id = 4", "test mode"},
        {"alcohol", "UPDATE record SET alcohol = '0.000 mg/L' WHERE id = 4", "alcohol reading"},
        {"license", "UPDATE record SET license = license || 'X' WHERE id = 4", "licence"},
        {"officer", "UPDATE record SET officer = 'P9999' WHERE id = 4", "officer"},
        {"archived_at", "UPDATE record SET archived_at = '2020-01-01T00:00:00.000Z' WHERE id = 4",
         "chain value does not match"},
        {"download_id", "UPDATE record SET download_id = 1 WHERE id = 4", "chain value does not match"},
        {"download_id as a text", "UPDATE record SET download_id = 'x' WHERE id = 4", "download does not match"},
        {"chain", "UPDATE record SET chain = zeroblob(32) WHERE id = 4", "chain value does not match"},
        {"removed", "DELETE FROM record WHERE id = 3", "record #3 is missing before it"},
        {"swapped", "UPDATE record SET id = -4 WHERE id = 4; UPDATE record SET id = 4 WHERE id = 5;"
                    " UPDATE record SET id = 5 WHERE id = -4", "chain value does not match"},
    };
    for (const auto& [name, sql, reason] : cases) {
        // Each case builds its own archive, so one change cannot hide or cause the finding for
        // another.
        const VerifyResult r = TamperAndVerify(sql);
        // Damage is a result and not a failed call: the status stays Ok, and `intact` carries the
        // finding.
        EXPECT_TRUE(r.status.Ok()) << name;
        EXPECT_FALSE(r.intact) << name;
        ASSERT_TRUE(r.firstDamagedId) << name;
        EXPECT_EQ(*r.firstDamagedId, 4) << name << ": " << r.reason;
        // Position counts the rows met, not ids. With record 3 deleted the walk meets 1, 2 and 4,
        // so id 4 stands at position 3 with two records checked before it; in the other cases it
        // stands at position 4 after three.
        EXPECT_EQ(r.firstDamagedPosition, std::string(name) == "removed" ? 3 : 4) << name;
        EXPECT_NE(r.reason.find(reason), std::string::npos) << name << ": " << r.reason;
        EXPECT_EQ(r.checked, std::string(name) == "removed" ? 2 : 3) << name;
    }
}

// Verify tells its caller how far it is (the records checked, of those the
// file holds) and stops when told to, naming no damaged record.
TEST(ArchiveChain, ProgressCountsTheRecordsAndCanStopTheWalk) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    // 9000 is two steps of 4096 and a remainder of 808, so the calls cover full steps as well as a
    // last, shorter one that reports the total.
    AddAll(*archive, MakeSampleFrames(9000, "AL000001"));
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    VerifyResult r = archive->Verify([&](std::int64_t checked, std::int64_t total) {
        seen.emplace_back(checked, total);
        return true;
    });
    EXPECT_TRUE(r.intact) << r.reason;
    EXPECT_EQ(r.checked, 9000);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4096, 9000}, {8192, 9000}, {9000, 9000}}));

    seen.clear();
    r = archive->Verify([&](std::int64_t checked, std::int64_t total) {
        seen.emplace_back(checked, total);
        // This is true at 4096 and false at 8192, so the walk ends at the second call and the one
        // for 9000 is never made.
        return checked < 8192;
    });
    EXPECT_TRUE(r.status.Ok());
    // A stopped walk may not claim the archive is intact, since 808 records were not read. The
    // missing damaged id and the reason "stopped" tell it apart from real damage.
    EXPECT_FALSE(r.intact);
    EXPECT_EQ(r.reason, "stopped");
    EXPECT_FALSE(r.firstDamagedId);
    EXPECT_EQ(r.checked, 8192);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4096, 9000}, {8192, 9000}}));
}

TEST(ArchiveChain, AFrameChangedWithItsHashStillBreaksTheChain) {
    // Someone who also recomputes the frame's SHA-256 and the decoded fields
    // cannot recompute the chain without rewriting every later record.
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    FrameBytes forged = MakeSampleFrame(2, "AL000001");
    // Because no decoded field depends on this byte, every column beside the frame still agrees
    // with it, and once the hash is replaced as well only the chain value can give the change
    // away.
    forged[60] ^= 0x01;  // a byte the decoder does not read
    {
        auto archive = OpenOrFail(file);
        AddAll(*archive, MakeSampleFrames(4, "AL000001"));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // The change is made through a separate SQLite connection, past the archive's own code. The
    // two blobs are bound as parameters, which number from 1.
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE record SET frame = ?, frame_sha = ? WHERE id = 2", -1, &s, nullptr),
              SQLITE_OK);
    const crypto::Sha256Digest sha = crypto::Sha256(forged);
    sqlite3_bind_blob(s, 1, forged.data(), static_cast<int>(forged.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, sha.data(), static_cast<int>(sha.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    // The statement is finalized before the connection is closed, because sqlite3_close refuses to
    // close while a statement is outstanding.
    sqlite3_finalize(s);
    sqlite3_close(db);

    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    const VerifyResult r = archive->Verify();
    EXPECT_FALSE(r.intact);
    ASSERT_TRUE(r.firstDamagedId);
    // The finding must name the altered record itself, not one of those after it whose chain
    // values were built on it.
    EXPECT_EQ(*r.firstDamagedId, 2);
    EXPECT_NE(r.reason.find("chain"), std::string::npos) << r.reason;
}

// Four instruments' worth of records over a year, one with a date that does not parse.
class ArchiveQueries : public ::testing::Test {
protected:
    // Each instrument has record numbers 200 to 299, and ids follow the order of adding: 1 to 100
    // are AL000002, 101 to 200 AL000001 and 201 to 300 al000003. That order differs from the
    // sorted one on purpose, so a listing left in archive order cannot pass for a sorted one.
    // Tests below use these ids directly.
    void SetUp() override {
        archive = OpenOrFail(tmp.path() / "q.sqlite");
        ASSERT_TRUE(archive);
        for (const char* id : {"AL000002", "AL000001", "al000003"}) {
            auto frames = MakeSampleFrames(100, id, 200);
            frames[5][16] = 'x';  // a date that does not parse
            // Licences with letters that fold beyond ASCII (Windows-1252:
            // 0xC9 É, 0x8A Š, 0xDF ß) and a quote, as a search must take them.
            const std::uint8_t odd[] = {'K', 0xC9, 'L', 0x8A, 'X', '"', 'Q', 0xDF, 0};
            std::copy(std::begin(odd), std::end(odd), frames[7].begin() + 191);
            AddAll(*archive, frames);
            // The expected answers come from decoding the frames here, without asking the archive,
            // so a fault in storing or querying cannot slip into both sides of a comparison.
            for (const auto& f : frames) all.push_back(DecodeFrame(f, {}));
        }
    }
    // Members are destroyed in reverse order, so declaring the folder before the archive means the
    // database is closed before the folder's destructor runs.
    TempFolder tmp;
    std::unique_ptr<Archive> archive;
    std::vector<Record> all;
};

TEST_F(ArchiveQueries, FiltersMatchWhatTheRecordsSay) {
    struct Case {
        const char* name;
        RecordFilter filter;
        std::function<bool(const Record&)> expect;
    };
    // The key is an optional, so the predicates test it before using its value; an undated record
    // fails every date range.
    auto key = [](const Record& r) { return calendar::ParseDayMonthYear(r.strDate); };
    auto lower = [](std::u16string s) {
        for (auto& c : s) c = static_cast<char16_t>(std::tolower(c));
        return s;
    };
    // Each predicate says in plain C++ what its filter should select. For the month, key / 100
    // drops the day, so 20250917 becomes 202509. Refusals are the numbers that leave 2 when
    // divided by 3. The record number search also looks at officer and licence, because a search
    // covers those fields too.
    const Case cases[] = {
        {"everything", {}, [](const Record&) { return true; }},
        {"one instrument", {.instruments = {u"AL000001"}}, [](const Record& r) { return r.strDeviceID == u"AL000001"; }},
        {"two instruments", {.instruments = {u"AL000001", u"al000003"}},
         [](const Record& r) { return r.strDeviceID != u"AL000002"; }},
        {"a month", {.instruments = {u"AL000002"}, .fromDate = 20250901, .toDate = 20250930},
         [&](const Record& r) { return r.strDeviceID == u"AL000002" && key(r) && *key(r) / 100 == 202509; }},
        {"from only", {.fromDate = 20250801},
         [&](const Record& r) { return key(r) && *key(r) >= 20250801; }},
        {"refusals", {.mode = TestMode::Refusal}, [](const Record& r) { return std::stoul(std::string(r.strRecordID.begin(), r.strRecordID.end())) % 3 == 2; }},
        {"search licence, any case", {.search = u"dl0"}, [&](const Record& r) { return lower(r.strLicense).find(u"dl0") == 0; }},
        {"search identifier", {.search = u"L000003"}, [](const Record& r) { return r.strDeviceID == u"al000003"; }},
        {"search record number", {.search = u"000250"},
         [](const Record& r) { return r.strRecordID == u"000250" || r.strPoliceID.find(u"000250") != std::u16string::npos ||
                                      r.strLicense.find(u"000250") != std::u16string::npos; }},
        {"search officer", {.search = u"p0299"}, [](const Record& r) { return r.strPoliceID == u"P0299"; }},
    };
    for (const Case& c : cases) {
        std::vector<ArchivedRecord> rows;
        ASSERT_TRUE(archive->List({.filter = c.filter}, rows).Ok()) << c.name;
        const auto want = std::count_if(all.begin(), all.end(), c.expect);
        EXPECT_EQ(static_cast<std::ptrdiff_t>(rows.size()), want) << c.name;
        // A case that matches nothing would pass even if the filter were broken, so each one must
        // select at least one record.
        EXPECT_GT(want, 0) << c.name;
        // The right number of rows, each satisfying the predicate, together show that the right
        // records were found; either check alone would let a wrong one through.
        for (const ArchivedRecord& r : rows) EXPECT_TRUE(c.expect(ToRecord(r, {}))) << c.name;
        // Starting from -1 means Count has to write its answer, since no case expects that value.
        std::int64_t count = -1;
        ASSERT_TRUE(archive->Count(c.filter, count).Ok());
        EXPECT_EQ(count, want) << c.name;
    }
}

// Full case folding by ICU, written independently of the archive's own.
std::u16string FoldForTest(const std::u16string& s) {
    // Full folding can lengthen a text, as ß becomes "ss". Three units for each one read, and one
    // for the terminator, leave enough room.
    std::u16string out(s.size() * 3 + 1, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                                    U_FOLD_CASE_DEFAULT, &error);
    // ICU returns the length it wrote, and the buffer is cut to that so that unused zeros do not
    // take part in comparisons. On an error the result is empty.
    out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(n) : 0);
    return out;
}

TEST_F(ArchiveQueries, SearchFindsWhatReadingEveryRecordFinds) {
    auto contains = [](const std::u16string& text, const std::u16string& needle) {
        return FoldForTest(text).find(FoldForTest(needle)) != std::u16string::npos;
    };
    // Needles of every length the index treats differently (under three
    // characters it cannot help), pieces of real values in other cases,
    // the index's own syntax, and texts nothing holds.
    const std::u16string needles[] = {
        u"0", u"99", u"dl0", u"p0299", u"000250", u"l000003", u"AL00000", u"0001",
        u"\u00e9l\u0161", u"K\u00c9L\u0160X\"q", u"x\"Q\u00df", u"\u00dfx", u"X\"QSS", u"\"qs", u"Q\u1e9e",
        u"\"", u"dl0 OR p0", u"dl*", u"NEAR(dl0", u"-p02", u"zzzz", u"\U0001F600abc"};
    for (const std::u16string& needle : needles) {
        // Unlike the filter test, `want` may be 0 here: needles that nothing holds must give an
        // empty listing without an error.
        const auto want = std::count_if(all.begin(), all.end(), [&](const Record& r) {
            return contains(r.strDeviceID, needle) || contains(r.strRecordID, needle) ||
                   contains(r.strLicense, needle) || contains(r.strPoliceID, needle);
        });
        std::vector<ArchivedRecord> rows;
        const std::string name(needle.begin(), needle.end());
        ASSERT_TRUE(archive->List({.filter = {.search = needle}}, rows).Ok()) << name;
        EXPECT_EQ(static_cast<std::ptrdiff_t>(rows.size()), want) << name;
        for (const ArchivedRecord& r : rows) {
            const Record rec = ToRecord(r, {});
            EXPECT_TRUE(contains(rec.strDeviceID, needle) || contains(rec.strRecordID, needle) ||
                        contains(rec.strLicense, needle) || contains(rec.strPoliceID, needle))
                << name;
        }
        std::int64_t count = -1;
        ASSERT_TRUE(archive->Count({.search = needle}, count).Ok());
        EXPECT_EQ(count, want) << name;
        // A page of the search agrees with the whole listing.
        std::vector<ArchivedRecord> page;
        ASSERT_TRUE(archive->List({.filter = {.search = needle}, .sort = SortKey::License, .limit = 5}, page).Ok());
        EXPECT_EQ(static_cast<std::ptrdiff_t>(page.size()), std::min<std::ptrdiff_t>(want, 5)) << name;
    }
}

TEST_F(ArchiveQueries, UndatedRecordIsListedButKeptOutOfDateFilters) {
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({.filter = {.instruments = {u"AL000001"}}}, rows).Ok());
    // SetUp spoiled the date of one frame for each instrument, so exactly one of this instrument's
    // records has no key.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return !r.dateKey; }), 1);
    // List appends to the vector it is given, which the paging test below relies on, so rows from
    // an earlier call have to be cleared first.
    rows.clear();
    ASSERT_TRUE(archive->List({.filter = {.fromDate = 10000101, .toDate = 99991231}}, rows).Ok());
    // Even a range over every four-digit year leaves out the three undated records: 297 of 300.
    EXPECT_EQ(rows.size(), all.size() - 3);
}

TEST_F(ArchiveQueries, StandardOrderAndStablePagesForEverySort) {
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({}, rows).Ok());
    ASSERT_EQ(rows.size(), all.size());
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tie(a.instrument, a.recordNumber, a.archivedAt) < std::tie(b.instrument, b.recordNumber, b.archivedAt);
    }));
    // Capital A (0x41) sorts before small a (0x61), so al000003 comes last whatever its digits.
    EXPECT_EQ(rows.front().instrument, u"AL000001");  // then AL000002, then al000003 (binary order)

    // Details on a few records, some of them blank in the sorted column, so
    // that pages of a details sort cross from the records without to those
    // with; and three whose every details column orders them differently.
    bool changed = false;
    ASSERT_TRUE(archive->SaveDetails(17, {.name = u"Zofia", .plate = u"WA 1"}, u"u", changed).Ok());
    ASSERT_TRUE(archive->SaveDetails(250, {.name = u"Adam", .department = u"WRD"}, u"u", changed).Ok());
    ASSERT_TRUE(archive->SaveDetails(120, {.address = u"Gdańsk"}, u"u", changed).Ok());
    ASSERT_TRUE(archive->SaveDetails(3, {.name = u"Adam"}, u"u", changed).Ok());
    for (std::int64_t i = 0; i < 3; ++i)
        ASSERT_TRUE(archive->SaveDetails(140 + i, test::DistinctDetails()[static_cast<std::size_t>(i)], u"u",
                                         changed).Ok());
    // Records that set the sorts of the record columns apart.
    std::vector<FrameBytes> apart;
    // These records are in the archive but not in `all`, so from here on listings are checked
    // against Count and against themselves, not against the fixture's list.
    for (std::uint32_t n : test::kOrderBreakingNumbers) apart.push_back(MakeSampleFrame(n, "AL000001"));
    AddAll(*archive, apart);

    // Every sort, both ways, with and without a filter narrowing through an
    // index: the whole listing is in the order the record's own fields give
    // (sort_order.h), ties by id, and pages of any size put together are it.
    const RecordFilter filters[] = {{}, {.instruments = {u"AL000002", u"al000003"}}, {.fromDate = 20250801}};
    for (const SortKey sort : test::kEverySortKey) {
        const int k = static_cast<int>(sort);
        for (const RecordFilter& filter : filters) {
            for (bool descending : {false, true}) {
                // The filter is a reference into the array, so the difference of the two addresses
                // is its index.
                const std::string name = "sort " + std::to_string(k) + (descending ? " desc" : "") +
                                         " filter " + std::to_string(&filter - filters);
                std::vector<ArchivedRecord> whole, paged;
                ASSERT_TRUE(archive->List({.filter = filter, .sort = sort, .descending = descending}, whole).Ok());
                std::int64_t count = 0;
                ASSERT_TRUE(archive->Count(filter, count).Ok());
                ASSERT_EQ(static_cast<std::int64_t>(whole.size()), count) << name;
                // More than 100 rows means at least ten pages of 11, so the small size really does
                // cross many page borders.
                ASSERT_GT(count, 100) << name;
                // SortProblem describes the first thing out of order and gives an empty text when
                // there is none, so a failure prints what went wrong.
                EXPECT_EQ(test::SortProblem(whole, sort, descending, filter.dateOrder), "") << name;
                for (std::size_t size : {std::size_t{11}, std::size_t{120}}) {
                    paged.clear();
                    // The bound runs one page beyond the end, so the last request starts past the
                    // final row and must add nothing. With 200 rows and pages of 120 the offsets
                    // are 0, 120 and 240.
                    for (std::size_t offset = 0; offset < whole.size() + size; offset += size)
                        ASSERT_TRUE(archive->List({.filter = filter, .sort = sort, .descending = descending,
                                                   .offset = offset, .limit = size}, paged).Ok()) << name;
                    // The sizes are compared first because the loop below indexes both vectors by
                    // the same position.
                    ASSERT_EQ(paged.size(), whole.size()) << name << " pages of " << size;
                    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(paged[i].id, whole[i].id) << name;
                }
            }
        }
    }
}

TEST_F(ArchiveQueries, ArchivedAtOrderSurvivesAClockThatWentBack) {
    // The last record says it was archived far in the future, as after a
    // clock set wrongly and then corrected: records archived afterwards
    // carry earlier times, and the sort by archived-at must still hold.
    RunSql(tmp.path() / "q.sqlite", "UPDATE record SET archived_at = '2999-01-01T00:00:00.000Z' WHERE id = 300;");
    // These become ids 301 to 303 with real, earlier times, so the order of ids and the order of
    // archiving times now disagree.
    AddAll(*archive, MakeSampleFrames(3, "AL000004", 1));
    for (bool descending : {false, true}) {
        std::vector<ArchivedRecord> rows;
        ASSERT_TRUE(archive->List({.sort = SortKey::ArchivedAt, .descending = descending}, rows).Ok());
        ASSERT_EQ(rows.size(), 303u);
        EXPECT_EQ(test::SortProblem(rows, SortKey::ArchivedAt, descending), "");
        // Id 300 carries the latest time, so it ends the ascending listing and heads the
        // descending one, although three records were added after it.
        EXPECT_EQ(descending ? rows.front().id : rows.back().id, 300);
        std::vector<ArchivedRecord> page;
        // Positions 299 to 302 are the last four of 303, so this page reaches the very end, where
        // the ascending order has to place record 300.
        ASSERT_TRUE(archive->List({.sort = SortKey::ArchivedAt, .descending = descending, .offset = 299, .limit = 4},
                                  page).Ok());
        ASSERT_EQ(page.size(), 4u);
        for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].id, rows[299 + i].id);
    }
    std::vector<InstrumentSummary> instruments;
    ASSERT_TRUE(archive->Instruments(instruments).Ok());
    ASSERT_EQ(instruments.size(), 4u);
    EXPECT_EQ(instruments[2].identifier, u"AL000004");
    // Times compare as text, and any time in year 2999 is longer than, and so greater than, the
    // bare "2999". The check therefore holds only for a time from an earlier year.
    EXPECT_LT(instruments[2].lastArchivedAt, "2999");
    EXPECT_EQ(instruments[3].identifier, u"al000003");
    EXPECT_EQ(instruments[3].lastArchivedAt, "2999-01-01T00:00:00.000Z");
}

TEST_F(ArchiveQueries, InstrumentsAndTheCursorInArchiveOrder) {
    std::vector<InstrumentSummary> instruments;
    ASSERT_TRUE(archive->Instruments(instruments).Ok());
    ASSERT_EQ(instruments.size(), 3u);
    EXPECT_EQ(instruments[0].identifier, u"AL000001");
    EXPECT_EQ(instruments[0].records, 100);
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({}, rows).Ok());
    for (const InstrumentSummary& i : instruments) {
        std::vector<std::string> times;
        for (const auto& r : rows) if (r.instrument == i.identifier) times.push_back(r.archivedAt);
        ASSERT_FALSE(times.empty());
        // The summary's times are worked out again from the rows. The smallest and largest texts
        // are the earliest and latest times because the format has a fixed width.
        EXPECT_EQ(i.firstArchivedAt, *std::min_element(times.begin(), times.end()));
        EXPECT_EQ(i.lastArchivedAt, *std::max_element(times.begin(), times.end()));
    }

    std::int64_t last = 0;
    ASSERT_TRUE(archive->LastId(last).Ok());
    EXPECT_EQ(last, 300);
    std::vector<ArchivedRecord> batch;
    std::int64_t cursor = 0, seen = 0;
    // The previous chain value is kept outside the loop, so the first record of a batch is checked
    // against the last one of the batch before.
    crypto::Sha256Digest previous{};
    // 300 records in batches of 64 come as four full ones and one of 44; a sixth, empty batch ends
    // the loop.
    do {
        batch.clear();
        ASSERT_TRUE(archive->RecordsAfter(cursor, 64, batch).Ok());
        for (const ArchivedRecord& r : batch) {
            // The cursor is the last id already handled and is itself excluded. Ids that strictly
            // rise make sure nothing is read twice, and the chain check below fails if one is
            // skipped.
            EXPECT_GT(r.id, cursor);
            EXPECT_EQ(r.chain, ChainValue(previous, r.frame, r.instrument, r.archivedAt, r.downloadId));
            previous = r.chain;
            cursor = r.id;
            ++seen;
        }
    } while (!batch.empty());
    EXPECT_EQ(seen, 300);
}

// Far down a long listing the pages come from the listing's whole order,
// read once: they must still be the listing's rows, and follow new records
// and changed details.
TEST(ArchiveDeepPages, FarPagesAgreeWithTheListingAndFollowChanges) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "deep.sqlite");
    ASSERT_TRUE(archive);
    AddAll(*archive, MakeSampleFrames(1300, "AL000001", 1));
    AddAll(*archive, MakeSampleFrames(1300, "AL000002", 1));
    bool changed = false;
    ASSERT_TRUE(archive->SaveDetails(2500, {.name = u"Zofia"}, u"u", changed).Ok());

    // Each far page is compared with the same stretch of the listing read without paging. A failed
    // ASSERT in here leaves only the lambda, so the queries after it still run.
    auto expectPagesMatch = [&](const ListQuery& base, const std::string& name) {
        std::vector<ArchivedRecord> whole;
        ASSERT_TRUE(archive->List(base, whole).Ok());
        for (std::size_t offset : {std::size_t{1990}, std::size_t{2400}, std::size_t{2590}, std::size_t{2600},
                                   std::size_t{5000}}) {
            ListQuery q = base;
            q.offset = offset;
            q.limit = 200;
            std::vector<ArchivedRecord> page;
            ASSERT_TRUE(archive->List(q, page).Ok()) << name;
            // The offset is compared before subtracting because the sizes are unsigned and would
            // wrap. With 2600 rows, offset 2400 gives 200, 2590 gives 10, and 2600 and 5000 give
            // none.
            const std::size_t want = offset < whole.size() ? std::min<std::size_t>(200, whole.size() - offset) : 0;
            ASSERT_EQ(page.size(), want) << name << " at " << offset;
            for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].id, whole[offset + i].id) << name;
        }
    };
    const ListQuery queries[] = {
        {.sort = SortKey::ArchiveOrder, .descending = true},
        {.sort = SortKey::License},
        {.sort = SortKey::Name, .descending = true},
        {.filter = {.search = u"dl0"}, .sort = SortKey::Officer},
    };
    for (const ListQuery& q : queries) expectPagesMatch(q, "sort " + std::to_string(static_cast<int>(q.sort)));

    // A changed detail and new records show in far pages read again.
    ASSERT_TRUE(archive->SaveDetails(2500, {.name = u"Adam"}, u"u", changed).Ok());
    // Record 2500 moves from one end of the names to the other and record 10 gains its first name,
    // so a remembered order by name from before these calls would now be wrong at both ends.
    ASSERT_TRUE(archive->SaveDetails(10, {.name = u"Zenon"}, u"u", changed).Ok());
    AddAll(*archive, MakeSampleFrames(30, "AL000003", 1));
    for (const ListQuery& q : queries) expectPagesMatch(q, "again, sort " + std::to_string(static_cast<int>(q.sort)));
    std::vector<ArchivedRecord> last;
    // There are now 2630 records, and two have a name. Blank names come first in ascending order,
    // so the named ones stand at 2628 and 2629 and the page of five holds just those two.
    ASSERT_TRUE(archive->List({.sort = SortKey::Name, .descending = false, .offset = 2628, .limit = 5}, last).Ok());
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].details.name, u"Adam");
    EXPECT_EQ(last[1].details.name, u"Zenon");
}

}  // namespace
}  // namespace quillet::archive
