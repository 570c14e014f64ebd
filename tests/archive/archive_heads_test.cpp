// The archive's identity, its heads and receipts: what the file says about
// itself, and whether it still reaches a head taken before.
#include "archive/archive.h"
#include "archive/log_impl.h"
#include "crypto/merkle.h"
#include "archive_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <set>

using namespace quillet::crypto;

namespace quillet::archive {
namespace {

using test::AddAll;
using test::MakeVersionOneFile;
using test::MakeOlderFile;
using test::OpenOrFail;
using test::RunSql;
using test::TempFolder;

// Writes one head as text, then reads variants of that text back. An accepted text must also match
// the chain value over exactly the digits it gave, so parsing and HeadMatches are checked
// together.
TEST(HeadText, WrittenWithSixtyFourDigitsAndReadWithSixtyFourOrSixteen) {
    ChainHead head;
    head.recordId = 50;
    // The bytes run from a0 to bf, each one different, so a swapped or dropped byte shows in the
    // text below. Each also has a letter in its hex form, which gives the upper-case variant
    // something to differ in.
    for (std::size_t i = 0; i < head.chain.size(); ++i) head.chain[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::string text = HeadText(head);
    EXPECT_EQ(text, "#50:a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

    // `digits` is compared only for texts that are accepted; the 0 in the refused rows is a
    // filler.
    struct Case {
        std::string text;
        bool ok;
        std::size_t digits;
    };
    const Case cases[] = {
        {text, true, 64},
        {"#50:A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF", true, 64},
        {"  #50:a0a1a2a3a4a5a6a7\n", true, 16},
        {"#50:a0a1a2a3a4a5a6a", false, 0},        // 15 digits
        {"#50:a0a1a2a3a4a5a6a7a8", false, 0},     // 18
        {"50:a0a1a2a3a4a5a6a7", false, 0},        // no #
        {"#:a0a1a2a3a4a5a6a7", false, 0},         // no id
        {"#5x:a0a1a2a3a4a5a6a7", false, 0},
        {"#-5:a0a1a2a3a4a5a6a7", false, 0},
        {"#50 a0a1a2a3a4a5a6a7", false, 0},
        {"#50:g0a1a2a3a4a5a6a7", false, 0},
        {"#99999999999999999999:a0a1a2a3a4a5a6a7", false, 0},  // past int64
    };
    for (const Case& c : cases) {
        ChainHead parsed;
        // A value no accepted text can give, since a minus sign is refused. If it is still there
        // after a failed parse, ParseHeadText wrote nothing into the record id.
        parsed.recordId = -7;
        std::size_t digits = 0;
        EXPECT_EQ(ParseHeadText(c.text, parsed, digits), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(parsed.recordId, -7) << "untouched on failure: " << c.text;
            continue;
        }
        EXPECT_EQ(digits, c.digits) << c.text;
        EXPECT_EQ(parsed.recordId, 50);
        EXPECT_TRUE(HeadMatches(parsed, digits, head.chain)) << c.text;
        Sha256Digest other = head.chain;
        // Two digits make a byte, so 64 digits end in byte 31 and 16 digits in byte 7. Flipping
        // the lowest bit changes only the second digit of that byte: bf becomes be, or a7 becomes
        // a6. A comparison that stopped one digit early would miss it.
        other[digits == 64 ? 31 : 7] ^= 1;  // the last digit that counts
        EXPECT_FALSE(HeadMatches(parsed, digits, other)) << c.text;
        other = head.chain;
        other[8] ^= 1;  // past the 16 digits: counts only for the whole head
        EXPECT_EQ(HeadMatches(parsed, digits, other), digits == 16) << c.text;
    }
}

TEST(ArchiveIdentity, MadeWithTheFileKeptAcrossOpensAndDifferentForEveryFile) {
    TempFolder tmp;
    // All three start as zeros, so the comparison with ArchiveId{} below shows that a real id was
    // read and not merely that the calls succeeded.
    ArchiveId first{}, again{}, other{};
    {
        // The archive is closed at the end of each block, so the next open has to get the id from
        // the file and not from an object still in memory.
        auto archive = OpenOrFail(tmp.path() / "a.sqlite");
        ASSERT_TRUE(archive->Id(first).Ok());
    }
    {
        auto archive = OpenOrFail(tmp.path() / "a.sqlite", OpenMode::ReadOnly);
        ASSERT_TRUE(archive->Id(again).Ok());
        EXPECT_EQ(archive->Verify().archiveId, first);
    }
    {
        auto archive = OpenOrFail(tmp.path() / "b.sqlite");
        ASSERT_TRUE(archive->Id(other).Ok());
    }
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_NE(first, ArchiveId{});
    const std::string text = ArchiveIdText(first);
    // Two hex digits for each byte, in lower case only; find_first_not_of gives npos just when no
    // other character occurs.
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
}

// Follows two downloads from begin to end. The first sends overlapping batches, the second only
// frames the archive already has, so the counts of frames received and of records added come
// apart.
TEST(ArchiveHeads, EveryDownloadKeepsTheHeadItEndedAtAndItsReceipt) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    std::int64_t first = 0, second = 0;
    ASSERT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"AL000001", first).Ok());
    std::int64_t added = 0;
    // The record numbers start at 7 while the archive's ids start at 1: number 16 is record #10. A
    // head that carried a number in place of an id would fail the checks below.
    auto frames = MakeSampleFrames(10, "AL000001", 7);  // record numbers 7 to 16
    ASSERT_TRUE(archive->AddFrames(first, std::span(frames).first(6), added).Ok());
    // While it runs, the download's head follows its committed batches.
    std::vector<KnownHead> heads;
    ASSERT_TRUE(archive->Heads(heads).Ok());
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].head.recordId, 6);
    // Frames 4 to 9 are sent, which are numbers 11 to 16. Numbers 11 and 12 came with the first
    // batch, so only 13 to 16 become new records, #7 to #10.
    ASSERT_TRUE(archive->AddFrames(first, std::span(frames).subspan(4), added).Ok());  // 2 known, 4 new
    // The count is of this call alone; for the whole download it would be 10.
    EXPECT_EQ(added, 4);
    ASSERT_TRUE(archive->EndDownload(first, DownloadEnd::Complete).Ok());

    // A second download that brings nothing new still keeps the archive's head.
    ASSERT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"AL000001", second).Ok());
    ASSERT_TRUE(archive->AddFrames(second, std::span(frames).first(3), added).Ok());
    // The way a download ends makes no difference to its head: a lost link keeps one just as a
    // complete download does.
    ASSERT_TRUE(archive->EndDownload(second, DownloadEnd::LinkLost).Ok());

    std::optional<ArchivedRecord> last;
    ASSERT_TRUE(archive->RecordById(10, last).Ok());
    ASSERT_TRUE(last);
    heads.clear();
    ASSERT_TRUE(archive->Heads(heads).Ok());
    ASSERT_EQ(heads.size(), 2u);
    for (const KnownHead& h : heads) {
        EXPECT_EQ(h.head.recordId, 10);
        EXPECT_EQ(h.head.chain, last->chain);
        EXPECT_FALSE(h.takenAt.empty());
    }
    EXPECT_EQ(heads[0].downloadId, first);
    EXPECT_EQ(heads[1].downloadId, second);

    DownloadReceipt receipt;
    ASSERT_TRUE(archive->Receipt(first, receipt).Ok());
    // Received counts frames as they came, known ones too: 6 + 6 = 12. Added counts the records
    // made: 6 + 4 = 10. First and last are the instrument's record numbers, not ids in the
    // archive.
    EXPECT_EQ(receipt.received, 12);
    EXPECT_EQ(receipt.added, 10);
    EXPECT_EQ(receipt.firstNumber, 7);
    EXPECT_EQ(receipt.lastNumber, 16);
    EXPECT_EQ(receipt.instrument, u"AL000001");
    EXPECT_EQ(receipt.head, heads[0].head);
    ArchiveId id{};
    ASSERT_TRUE(archive->Id(id).Ok());
    EXPECT_EQ(receipt.archiveId, id);
    ASSERT_TRUE(archive->Receipt(second, receipt).Ok());
    // With nothing added, the range still comes from the frames received, numbers 7 to 9. A range
    // taken from the records this download added would be empty here.
    EXPECT_EQ(receipt.received, 3);
    EXPECT_EQ(receipt.added, 0);
    EXPECT_EQ(receipt.firstNumber, 7);
    EXPECT_EQ(receipt.lastNumber, 9);
    // A download id that does not exist is a failed status, not an empty receipt.
    EXPECT_FALSE(archive->Receipt(99, receipt).Ok());

    const VerifyResult v = archive->Verify();
    EXPECT_TRUE(v.intact) << v.reason << (v.problems.empty() ? "" : v.problems[0]);
    EXPECT_EQ(v.head, heads[0].head);
    EXPECT_EQ(v.downloadsChecked, 2);
}

TEST(ArchiveHeads, AHeadIsReachedByTheFramesNotByTheStoredChainValues) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    auto archive = OpenOrFail(file);
    AddAll(*archive, MakeSampleFrames(20, "AL000001", 1));
    std::optional<ArchivedRecord> r12;
    ASSERT_TRUE(archive->RecordById(12, r12).Ok());
    // Taken while the file is untouched. The test keeps this copy in memory, and the later changes
    // to the file cannot reach it.
    const ChainHead head{12, r12->chain};

    HeadCheck check;
    ASSERT_TRUE(archive->CheckHead(head, 64, check).Ok());
    EXPECT_TRUE(check.reached) << check.why;
    // Sixteen digits are the first 8 bytes; the rest stay zero. The digit count passed to
    // CheckHead keeps those zeros out of the comparison, and with 64 this head would not match.
    ChainHead shortHead{12, {}};
    std::copy_n(head.chain.begin(), 8, shortHead.chain.begin());
    ASSERT_TRUE(archive->CheckHead(shortHead, 16, check).Ok());
    EXPECT_TRUE(check.reached) << check.why;

    // The stored chain value of a record is no part of reaching it: the
    // frames are. A forged value is found by Verify, and the head still holds.
    RunSql(file, "UPDATE record SET chain = zeroblob(32) WHERE id = 12");
    ASSERT_TRUE(archive->CheckHead(head, 64, check).Ok());
    EXPECT_TRUE(check.reached) << check.why;

    // A frame changed before the head moves every value after it.
    RunSql(file, "UPDATE record SET archived_at = '2020-01-01T00:00:00.000Z' WHERE id = 3");
    // The archive time goes into the chain value beside the frame, as Rechain below shows. A new
    // time on #3 therefore gives other values from #3 onwards, #12 included, although the 20
    // frames are as they were.
    ASSERT_TRUE(archive->CheckHead(head, 64, check).Ok());
    EXPECT_FALSE(check.reached);
    EXPECT_NE(check.why.find("record #12 now has the chain value"), std::string::npos) << check.why;

    // One head past the end, one empty head and one that no longer holds. The results come in the
    // order asked, and a head that fails does not stop those after it. The call's own status stays
    // Ok: it says that the check ran, while `reached` says what it found.
    const std::vector<HeadToCheck> many = {{{25, head.chain}, 64}, {{0, {}}, 64}, {{12, head.chain}, 64}};
    std::vector<HeadCheck> results;
    ASSERT_TRUE(archive->CheckHeads(many, results).Ok());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0].reached);
    EXPECT_EQ(results[0].why, "the archive holds no record #25 (its last record is #20): records were removed "
                              "from its end, or it is another archive");
    EXPECT_TRUE(results[1].reached) << "every archive starts from the empty head";
    EXPECT_FALSE(results[2].reached);
}

// Whether `proof` holds for the archive's current head, by RFC 9162's verifier.
bool InclusionHolds(Archive& archive, LeafKind kind, std::int64_t item, std::uint64_t treeSize = 0) {
    // The proof names the tree size it was made for, and the root is fetched for that same size,
    // so the two belong together even when `treeSize` is left at 0. The checks are EXPECT because
    // GoogleTest's ASSERT can't be used in a function that returns a value; a failed proof gives
    // false through `s.Ok()` instead.
    InclusionProof proof;
    const ArchiveStatus s = archive.ProveInclusion(kind, item, treeSize, proof);
    EXPECT_TRUE(s.Ok()) << s.message;
    TreeHead head;
    EXPECT_TRUE(archive.TreeHeadAt(proof.treeSize, head).Ok());
    return s.Ok() && crypto::VerifyInclusion(proof.leaf.index, proof.treeSize, proof.leaf.hash, proof.path, head.root);
}

// Checks that the log as it stands begins with the very leaves `earlier` covered. The proof is
// asked for up to the present size and the root is read afterwards, so nothing may be appended
// between the two calls.
bool ConsistencyHolds(Archive& archive, const TreeHead& earlier) {
    ConsistencyProof proof;
    const ArchiveStatus s = archive.ProveConsistency(earlier.size, 0, proof);
    EXPECT_TRUE(s.Ok()) << s.message;
    TreeHead now;
    EXPECT_TRUE(archive.TreeHeadNow(now).Ok());
    return s.Ok() && crypto::VerifyConsistency(earlier.size, now.size, earlier.root, now.root, proof.path);
}

// One current file is turned into a file of each older version. Each is first read as it is, then
// opened for writing, which upgrades it, and then used further. The chain value of record #50 from
// the current file is the yardstick throughout: the upgrade has to arrive at the same one.
TEST(ArchiveUpgrade, EveryOlderVersionGetsAnIdHeadsChainsAndALogAndKeepsItsChain) {
    TempFolder tmp;
    const auto now = tmp.path() / "now.sqlite";
    std::optional<ArchivedRecord> last;
    {
        auto current = OpenOrFail(now);
        AddAll(*current, MakeSampleFrames(30, "AL000001", 1));
        AddAll(*current, MakeSampleFrames(20, "AL000002", 1));
        bool changed = false;
        // A details change is kept for each field that differs, not for each save. The first save
        // sets name and place, which makes two; the second alters only the name, which makes one.
        // That is where the 3 changes expected below come from.
        ASSERT_TRUE(current->SaveDetails(4, {.name = u"Ewa", .place = u"A2"}, u"anna", changed).Ok());
        ASSERT_TRUE(current->SaveDetails(4, {.name = u"Ewa Kos", .place = u"A2"}, u"anna", changed).Ok());
        ASSERT_TRUE(current->RecordById(50, last).Ok());
    }
    for (int version : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const auto old = tmp.path() / ("v" + std::to_string(version) + ".sqlite");
        if (version == 1) MakeVersionOneFile(now, old);
        else MakeOlderFile(now, old, version);
        {
            // Read as it is: no id yet before version 4, no log, the chain intact.
            auto reader = OpenOrFail(old, OpenMode::ReadOnly);
            // The read-only open must leave the file at its old version. This block closes the
            // reader before the file is opened for writing.
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->SchemaVersion(), version);
            ArchiveId id{};
            const ArchiveStatus noId = reader->Id(id);
            EXPECT_EQ(noId.Ok(), version >= 4);
            if (version < 4) {
                EXPECT_NE(noId.message.find("no id yet"), std::string::npos) << noId.message;
            }
            std::vector<KnownHead> heads;
            EXPECT_TRUE(reader->Heads(heads).Ok());
            // A version that has an id also has heads, one for each of the two downloads; before
            // that the list is empty and the call still succeeds.
            EXPECT_EQ(heads.size(), version >= 4 ? 2u : 0u);
            TreeHead head;
            const ArchiveStatus noLog = reader->TreeHeadNow(head);
            EXPECT_FALSE(noLog.Ok());
            EXPECT_NE(noLog.message.find("has no log yet"), std::string::npos) << noLog.message;
            const VerifyResult v = reader->Verify();
            EXPECT_TRUE(v.intact) << v.reason << (v.problems.empty() ? "" : v.problems[0]);
            EXPECT_EQ(v.archiveId.has_value(), version >= 4);
            EXPECT_FALSE(v.treeHead);
        }
        // Opened without ReadOnly, the file is brought up to the current version as part of the
        // open, so the checks from here on see the upgraded file.
        auto archive = OpenOrFail(old);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->SchemaVersion(), Archive::CurrentSchemaVersion());
        ArchiveId id{};
        ASSERT_TRUE(archive->Id(id).Ok());
        EXPECT_NE(id, ArchiveId{});
        // Each download keeps the head of its own last record.
        std::vector<KnownHead> heads;
        ASSERT_TRUE(archive->Heads(heads).Ok());
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0].head.recordId, 30);
        EXPECT_EQ(heads[1].head, (ChainHead{50, last->chain}));
        // A head taken before the upgrade is still reached.
        HeadCheck check;
        ASSERT_TRUE(archive->CheckHead({50, last->chain}, 64, check).Ok());
        EXPECT_TRUE(check.reached) << check.why;
        VerifyResult v = archive->Verify();
        EXPECT_TRUE(v.intact) << v.reason << (v.problems.empty() ? "" : v.problems[0]);
        EXPECT_EQ(v.archiveId, id);
        // A version 1 file has no details changes to bring along, so its log is shorter: 50 + 2 +
        // 0 = 52 leaves against 50 + 2 + 3 = 55 for the later versions.
        const std::int64_t changes = version >= 2 ? 3 : 0;
        EXPECT_EQ(v.changesChecked, changes);
        // The log: every record, both downloads and every details change a
        // leaf; its first tree head kept; each download's receipt a tree
        // head the log's head extends; every record proved in it.
        const std::uint64_t leaves = 50 + 2 + static_cast<std::uint64_t>(changes);
        EXPECT_EQ(v.logChecked, leaves);
        ASSERT_TRUE(v.treeHead);
        TreeHead head;
        ASSERT_TRUE(archive->TreeHeadNow(head).Ok());
        EXPECT_EQ(head.size, leaves);
        EXPECT_EQ(head.root, v.treeHead->root);
        EXPECT_EQ(head.archiveId, id);
        std::vector<KnownTreeHead> kept;
        ASSERT_TRUE(archive->KnownTreeHeads(kept).Ok());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].why, "upgrade");
        EXPECT_EQ(kept[0].head.root, head.root);
        // In an upgraded log the 50 records come first, then the downloads. Download 1 is leaf
        // number 51 and download 2 number 52, and a receipt's tree head counts the download's own
        // leaf. That is why the download can be proved at exactly the size its receipt names.
        for (std::int64_t download : {1, 2}) {
            DownloadReceipt receipt;
            ASSERT_TRUE(archive->Receipt(download, receipt).Ok());
            ASSERT_TRUE(receipt.treeHead);
            EXPECT_EQ(receipt.treeHead->size, 50u + static_cast<std::uint64_t>(download)) << "after every record";
            EXPECT_TRUE(InclusionHolds(*archive, LeafKind::Download, download, receipt.treeHead->size));
        }
        for (std::int64_t record = 1; record <= 50; ++record)
            EXPECT_TRUE(InclusionHolds(*archive, LeafKind::Record, record)) << "record " << record;
        // The chains and the log go on after the upgrade, and the upgrade's
        // tree head is one the log now extends.
        AddAll(*archive, MakeSampleFrames(5, "AL000003", 1));
        bool changed = false;
        // Record 51 is the first of the five just added. One field is set, so this is one details
        // change and one more leaf.
        ASSERT_TRUE(archive->SaveDetails(51, {.plate = u"KR 1"}, u"ola", changed).Ok());
        VerifyOptions options;
        // The tree head read right after the upgrade, handed back with the full 64 digits of its
        // root. Verify has to find it inside the log that has grown by six leaves since.
        options.treeHeads = {{head.size, head.root, 64, id, 32}};
        v = archive->Verify(options);
        EXPECT_TRUE(v.intact) << v.reason << (v.problems.empty() ? "" : v.problems[0]);
        EXPECT_EQ(v.downloadsChecked, 3);
        EXPECT_EQ(v.head.recordId, 55);
        EXPECT_EQ(v.logChecked, leaves + 5 + 1) << "the download still running has no leaf yet";
        ASSERT_EQ(v.treeHeadChecks.size(), 1u);
        EXPECT_TRUE(v.treeHeadChecks[0].reached) << v.treeHeadChecks[0].why;
        EXPECT_TRUE(ConsistencyHolds(*archive, head));
        EXPECT_TRUE(InclusionHolds(*archive, LeafKind::Record, 55));
        // A details change is named by its own number, which goes on from the changes the upgrade
        // kept: 4 after three of them, 1 in a file that came from version 1.
        EXPECT_TRUE(InclusionHolds(*archive, LeafKind::DetailsChange, changes + 1));
        // The status tells whether the check could run, `ok` what it found; both are needed.
        bool ok = false;
        std::string details;
        ASSERT_TRUE(archive->IntegrityCheck(ok, details).Ok());
        EXPECT_TRUE(ok) << details;
    }
}

// --- what a careful adversary with the file can do, and what finds it ---

// Runs `each` over the rows of `query` on a connection of its own.
void EachRow(sqlite3* db, const char* query, const std::function<void(sqlite3_stmt*)>& each) {
    // An ASSERT that fails here leaves only this function. The caller goes on as if the query had
    // no rows, with the test already marked as failed.
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, query, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(s) == SQLITE_ROW) each(s);
    // SQLite refuses to close a connection that still has an open statement, and the callers close
    // theirs soon after. The pointers a row gives also end with the next step, so `each` has to
    // copy what it keeps.
    sqlite3_finalize(s);
}

Sha256Digest DigestAt(sqlite3_stmt* s, int column) {
    // A NULL or a blob that is not 32 bytes long reads as all zeros, so a damaged value is carried
    // on as a digest that matches nothing real and does not stop the helper.
    Sha256Digest d{};
    const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
    if (b && sqlite3_column_bytes(s, column) == 32) std::copy_n(b, 32, d.begin());
    return d;
}

std::string Text(sqlite3_stmt* s, int column) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    // NULL becomes an empty text, because a std::string can't be made from a null pointer.
    return t ? t : "";
}

// Computes every record's chain value again from its frame, as whoever
// rewrites a file would, and stores it.
void Rechain(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::vector<std::pair<std::int64_t, Sha256Digest>> chains;
    // The chain starts from all zeros, the empty head. Each value takes in the one before it, so
    // the rows must be read in id order and one changed record alters all that follow.
    Sha256Digest previous{};
    EachRow(db, "SELECT r.id, r.frame, i.identifier, r.archived_at, r.download_id FROM record r"
                " JOIN instrument i ON i.id = r.instrument_id ORDER BY r.id",
            [&](sqlite3_stmt* s) {
                std::array<std::uint8_t, FRAME_SIZE> frame{};
                std::copy_n(static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1)), FRAME_SIZE, frame.begin());
                // The identifier is widened byte by byte, which gives the right text for plain
                // ASCII identifiers such as AL000001. The chain value is made from the UTF-16
                // form.
                const std::string id = Text(s, 2);
                previous = ChainValue(previous, frame, std::u16string(id.begin(), id.end()), Text(s, 3),
                                      sqlite3_column_int64(s, 4));
                // The values are collected first and written after the query has ended, so the
                // table is not changed while it is being read.
                chains.emplace_back(sqlite3_column_int64(s, 0), previous);
            });
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [id, chain] : chains) {
        sqlite3_stmt* u = nullptr;
        sqlite3_prepare_v2(db, "UPDATE record SET chain = ? WHERE id = ?", -1, &u, nullptr);
        sqlite3_bind_blob(u, 1, chain.data(), 32, SQLITE_TRANSIENT);
        sqlite3_bind_int64(u, 2, id);
        EXPECT_EQ(sqlite3_step(u), SQLITE_DONE);
        sqlite3_finalize(u);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Mends every download row as the file's own writer would have left it: its
// head at a record still there (the last one when its own is gone), its
// count of records added, its chain value and seal computed again.
// What a careful forger does next: the record numbers and counts the
// overview reads, made again from the records left.
void MendNumbers(const std::filesystem::path& file) {
    // Within a run of consecutive numbers, number minus rank stays the same, which gives each run
    // its group. Numbers 1, 2, 3, 5, 6 have ranks 1 to 5 and differences 0, 0, 0, 1, 1, so the
    // rows are 1 to 3 and 5 to 6. dense_rank gives equal numbers equal ranks, so a repeated number
    // does not split a run; it counts twice in `records` and once in `numbers`.
    RunSql(file, R"sql(
DELETE FROM instrument_numbers;
DELETE FROM instrument_records;
INSERT INTO instrument_numbers(instrument_id, first, last)
    SELECT instrument_id, min(n), max(n) FROM (
        SELECT instrument_id, record_number AS n,
               record_number - dense_rank() OVER (PARTITION BY instrument_id ORDER BY record_number) AS run
        FROM record) GROUP BY instrument_id, run;
INSERT INTO instrument_records(instrument_id, records, numbers, lowest, highest, last_id)
    SELECT instrument_id, count(*), count(DISTINCT record_number), min(record_number), max(record_number), max(id)
    FROM record GROUP BY instrument_id;
)sql");
}

void MendDownloads(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The heads take their chain values from the record table as it is now. After a change to the
    // records, Rechain must therefore have run first, or the old values would be sealed in again.
    std::map<std::int64_t, Sha256Digest> chainOf;
    std::int64_t last = 0;
    EachRow(db, "SELECT id, chain FROM record ORDER BY id", [&](sqlite3_stmt* s) {
        last = sqlite3_column_int64(s, 0);
        chainOf[last] = DigestAt(s, 1);
    });
    struct Row {
        std::int64_t id, endedHow, received, added;
        std::string startedAt, endedAt, port, instrument, headAt;
        // NULL and 0 are different facts in a download row, so the columns that may be NULL are
        // kept as optionals and go into the chain value as such.
        std::optional<std::int64_t> first, lastNumber, head;
    };
    std::vector<Row> rows;
    // The stored `added` is passed over and the records still there are counted in its place. With
    // #98 to #100 gone, download 3 has 17 and not 20.
    EachRow(db, "SELECT d.id, d.started_at, coalesce(d.ended_at, ''), d.port, d.instrument, d.ended_how,"
                " d.received, (SELECT count(*) FROM record r WHERE r.download_id = d.id), d.first_number,"
                " d.last_number, d.head_id, coalesce(d.head_at, '') FROM download d ORDER BY d.id",
            [&](sqlite3_stmt* s) {
                // The values follow the order of the members, numbers first and then texts, not
                // the order of the columns. A member moved in Row must be moved here too.
                Row r{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 5), sqlite3_column_int64(s, 6),
                      sqlite3_column_int64(s, 7), Text(s, 1), Text(s, 2), Text(s, 3), Text(s, 4), Text(s, 11),
                      {}, {}, {}};
                if (sqlite3_column_type(s, 8) != SQLITE_NULL) r.first = sqlite3_column_int64(s, 8);
                if (sqlite3_column_type(s, 9) != SQLITE_NULL) r.lastNumber = sqlite3_column_int64(s, 9);
                if (sqlite3_column_type(s, 10) != SQLITE_NULL) r.head = sqlite3_column_int64(s, 10);
                rows.push_back(r);
            });
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    Sha256Digest previous{};
    for (Row& r : rows) {
        // A head whose record is gone moves to the last record left, so #100 becomes #97 after a
        // cut of three. With no records at all there is no head.
        if (r.head && !chainOf.count(*r.head)) r.head = last ? std::optional<std::int64_t>(last) : std::nullopt;
        DownloadRowFacts facts{.id = r.id, .startedAt = r.startedAt, .port = r.port, .instrument = r.instrument,
                               .endedAt = r.endedAt, .endedHow = r.endedHow, .received = r.received,
                               .added = r.added, .firstNumber = r.first, .lastNumber = r.lastNumber,
                               .head = std::nullopt, .headAt = r.headAt};
        if (r.head) facts.head = ChainHead{*r.head, chainOf[*r.head]};
        // The chain value links the row to the download before it, and the seal is then made from
        // that chain value and the same facts. Both have to be made in this order, and a change in
        // one row reaches the chain values of all later downloads.
        const Sha256Digest chain = DownloadChainValue(previous, facts);
        const Sha256Digest seal = DownloadSeal(chain, facts);
        sqlite3_stmt* u = nullptr;
        sqlite3_prepare_v2(db, "UPDATE download SET added = ?, head_id = ?, head_chain = ?, chain = ?, seal = ?"
                               " WHERE id = ?", -1, &u, nullptr);
        sqlite3_bind_int64(u, 1, r.added);
        // A parameter that is not bound is NULL in SQLite, so a download without a head gets NULL
        // in both head columns.
        if (facts.head) {
            sqlite3_bind_int64(u, 2, facts.head->recordId);
            sqlite3_bind_blob(u, 3, facts.head->chain.data(), 32, SQLITE_TRANSIENT);
        }
        sqlite3_bind_blob(u, 4, chain.data(), 32, SQLITE_TRANSIENT);
        sqlite3_bind_blob(u, 5, seal.data(), 32, SQLITE_TRANSIENT);
        sqlite3_bind_int64(u, 6, r.id);
        EXPECT_EQ(sqlite3_step(u), SQLITE_DONE);
        sqlite3_finalize(u);
        previous = chain;
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// What whoever can write the file and run this program's own code does
// last: the log made again, with the file's own secret, from the rows left,
// each leaf that still has its row where it was, every kept subtree and tree
// head computed anew. The file alone then shows nothing; a tree head kept
// elsewhere does.
void Relog(const std::filesystem::path& file) {
    SqliteConnection db(file);
    ASSERT_EQ(db.Open(SQLITE_OPEN_READWRITE), SQLITE_OK);
    // The leaves are made with the secret kept in the file. With any other, even an unchanged
    // record would get a different leaf, and tree heads taken earlier would miss for that reason
    // alone.
    std::optional<LogSecret> secret;
    ASSERT_EQ(ReadLogSecret(db, secret), SQLITE_OK);
    ASSERT_TRUE(secret);
    const LeafMaker maker(*secret);
    LogStore store(db, maker);
    ASSERT_EQ(db.BeginWrite(), SQLITE_OK);
    std::int64_t lastId = 0;
    ASSERT_EQ(db.ReadInt("SELECT coalesce(max(id), 0) FROM record", lastId), SQLITE_OK);
    struct Named {
        LeafKind kind;
        std::int64_t item, before;
    };
    // These rows are the only account of where the downloads and details changes stood among the
    // records, so they are read before the log is emptied. A place past the last record left is
    // drawn back to it: after 100 records becomes after 97 when three were cut.
    std::vector<Named> named;
    ASSERT_TRUE(db.EachRow("SELECT kind, item, records_before FROM log_leaf ORDER BY leaf", {}, [&](const Statement& s) {
                      named.push_back({static_cast<LeafKind>(s.Int(0)), s.Int(1), std::min(s.Int(2), lastId)});
                      return true;
                  }).Ok());
    ASSERT_EQ(db.Exec("DELETE FROM log_leaf; DELETE FROM log_node; DELETE FROM log_head"), SQLITE_OK);
    auto appender = LogAppender::Empty(db, maker);
    auto next = named.begin();
    auto addNamed = [&](std::int64_t recordsBefore) {
        // `next` keeps its place between calls, so each named leaf is handled once and in its old
        // order. The loop stops at the first leaf that belongs after more records than
        // `recordsBefore`.
        for (; next != named.end() && next->before <= recordsBefore; ++next) {
            std::vector<std::vector<std::uint8_t>> values;
            // A leaf whose row was deleted is dropped, and those after it move up by one. The
            // values are read against the number of records appended so far.
            if (store.ItemValues(next->kind, next->item, appender->Records(), values) != SQLITE_OK) continue;  // row gone
            ASSERT_EQ(appender->AddNamed(next->kind, next->item, maker.Make(next->kind, next->item, values).hash),
                      SQLITE_OK);
            if (next->kind != LeafKind::Download) continue;
            // Taken after the download's own leaf was added, so the size includes it, just as in a
            // receipt. For downloads of 50, 30 and 20 records the sizes are 51, 82 and 103.
            ASSERT_EQ(KeepTreeHead(db, appender->Size(), appender->Root(), "2030-01-01T00:00:00.000Z",
                                   "download " + std::to_string(next->item)),
                      SQLITE_OK);
            Statement u(db.get(), "UPDATE download SET tree_size = ? WHERE id = ?");
            u.Bind(1, static_cast<std::int64_t>(appender->Size()));
            u.Bind(2, next->item);
            ASSERT_EQ(u.Step(), SQLITE_DONE);
        }
    };
    // The records are all read before the first leaf is appended, so no query on them is open
    // while the log tables are written.
    std::vector<std::tuple<std::int64_t, FrameBytes, std::string, std::int64_t>> records;
    ASSERT_TRUE(db.EachRow("SELECT id, frame, archived_at, download_id FROM record ORDER BY id", {}, [&](const Statement& s) {
                      FrameBytes frame{};
                      std::copy_n(s.Blob(1).begin(), FRAME_SIZE, frame.begin());
                      records.emplace_back(s.Int(0), frame, s.Text(2), s.Int(3));
                      return true;
                  }).Ok());
    std::map<std::string, std::int64_t> places;  // by instrument identifier
    for (const auto& [id, frame, archivedAt, download] : records) {
        // What stood after the previous record must go in before this one. Ahead of record 51 this
        // adds download 1, which came after 50 records.
        addNamed(id - 1);
        // The instrument's identifier is up to 8 bytes from offset 5 of the frame, ended early by
        // a zero byte. It keys the running count below, so each instrument's records are numbered
        // 1, 2, 3 in archive order.
        const std::string instrument(frame.begin() + 5, std::find(frame.begin() + 5, frame.begin() + 13, 0));
        appender->AddRecord(maker.RecordHash(id, frame, archivedAt, download, ++places[instrument]));
    }
    // Adds what came after the last record, such as the end of the last download and the details
    // changes. When no records are left, the loop above did not run and this call handles all the
    // named leaves.
    addNamed(INT64_MAX);
    ASSERT_EQ(appender->Finish(), SQLITE_OK);
    ASSERT_EQ(db.Commit(), SQLITE_OK);
}

// Three downloads (50, 30 and 20 records) and two details saves; the heads
// of the last two downloads taken as receipts.
struct Evidence {
    // The heads are copies held by the test, so they stay as they were whatever is done to the
    // file.
    std::filesystem::path file;
    ChainHead older, latest;         // #80 and #100
    TreeHead olderTree, latestTree;  // the same receipts' tree heads
};

Evidence MakeEvidence(const std::filesystem::path& file) {
    Evidence e;
    e.file = file;
    auto archive = OpenOrFail(file);
    const auto frames = MakeSampleFrames(100, "AL000001", 1);
    std::size_t at = 0;
    // `at` is 50, 80 and 100 after the three rounds. The first round also writes to `latest`, and
    // the third replaces it, so the order of the sizes matters.
    for (std::size_t n : {50u, 30u, 20u}) {
        std::int64_t id = 0, added = 0;
        EXPECT_TRUE(archive->BeginDownload(u"COM1", u"AL000001", id).Ok());
        EXPECT_TRUE(archive->AddFrames(id, std::span(frames).subspan(at, n), added).Ok());
        EXPECT_TRUE(archive->EndDownload(id, DownloadEnd::Complete).Ok());
        at += n;
        DownloadReceipt receipt;
        EXPECT_TRUE(archive->Receipt(id, receipt).Ok());
        (at == 80 ? e.older : e.latest) = receipt.head;
        EXPECT_TRUE(receipt.treeHead);
        if (receipt.treeHead) (at == 80 ? e.olderTree : e.latestTree) = *receipt.treeHead;
    }
    bool changed = false;
    // Both saves come after the last receipt, so none of the tree heads taken covers them. They
    // make three changes: name and plate, then the plate again. Change 3 is the one a case below
    // removes.
    EXPECT_TRUE(archive->SaveDetails(10, {.name = u"Jan Nowak", .plate = u"WX 1234"}, u"anna", changed).Ok());
    EXPECT_TRUE(archive->SaveDetails(10, {.name = u"Jan Nowak", .plate = u"WX 1235"}, u"piotr", changed).Ok());
    return e;
}

TEST(ArchiveEvidence, CutsAndRewritesAreFoundByVerifyOrByAHeadTakenBefore) {
    TempFolder tmp;
    // This file is only copied from, and the heads in `pristine` are the ones each case is
    // measured against.
    const Evidence pristine = MakeEvidence(tmp.path() / "pristine.sqlite");
    ASSERT_EQ(pristine.latest.recordId, 100);
    ASSERT_EQ(pristine.older.recordId, 80);
    const auto other = tmp.path() / "other.sqlite";
    MakeEvidence(other);  // the same records, archived at other times in a file of its own

    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> tamper;
        // What plain verify says ("" when the file alone cannot tell).
        std::string verifySays;
        bool latestReached, olderReached;
        // The same receipts' tree heads: the log covers the downloads too,
        // so a download changed misses the tree head where it keeps the
        // chain's.
        bool latestTreeReached, olderTreeReached;
    };
    const Case cases[] = {
        {"nothing", [](const auto&) {}, "", true, true, true, true},
        {"the last record deleted", [](const auto& f) { RunSql(f, "DELETE FROM record WHERE id = 100"); },
         "record #100 is missing: the file numbered 100 records and holds none after #99", false, true, false, true},
        {"the last 3 deleted", [](const auto& f) { RunSql(f, "DELETE FROM record WHERE id > 97"); },
         "records #98 to #100 are missing: the file numbered 100 records and holds none after #97", false, true, false, true},
        {"every record deleted", [](const auto& f) { RunSql(f, "DELETE FROM record"); },
         "every record is missing, #1 to #100: the file numbered 100 records and holds none", false, false, false, false},
        {"the last 3 deleted, the sequence adjusted",
         [](const auto& f) {
             // sqlite_sequence holds the highest id given out, which is how Verify knows that 100
             // records once existed. With that set to 97 the trace is gone, but download 3 still
             // names #100 as its head.
             RunSql(f, "DELETE FROM record WHERE id > 97; UPDATE sqlite_sequence SET seq = 97 WHERE name = 'record'");
         },
         "download 3's head #100 is past the last record #97: records #98 to #100 are missing", false, true, false, true},
        {"the last 3 deleted, the sequence adjusted, the downloads' counts and heads mended",
         [](const auto& f) {
             RunSql(f, "DELETE FROM record WHERE id > 97; UPDATE sqlite_sequence SET seq = 97 WHERE name = 'record'");
             // Relog comes last because it makes its leaves from the download rows as mended.
             // Download 3 now ends at #97, so the latest heads miss. Everything up to the end of
             // download 2 is unchanged, so the older ones still hold.
             MendDownloads(f);
             MendNumbers(f);
             Relog(f);
         },
         "", false, true, false, true},
        {"the last 30 deleted with their downloads, the sequence adjusted",
         [](const auto& f) {
             // Records #71 to #100 go, which takes in the last ten of download 2. Its row stays
             // and still names #80, so Verify finds the cut there.
             RunSql(f, "DELETE FROM record WHERE id > 70; DELETE FROM download WHERE id = 3;"
                       " UPDATE sqlite_sequence SET seq = 70 WHERE name = 'record'");
         },
         "download 2's head #80 is past the last record #70: records #71 to #80 are missing", false, false, false, false},
        {"everything deleted but the file's id",
         [](const auto& f) {
             RunSql(f, "DELETE FROM record; DELETE FROM download; DELETE FROM sqlite_sequence;"
                       " DELETE FROM subject_details; DELETE FROM subject_details_history");
             MendNumbers(f);
             Relog(f);
         },
         "", false, false, false, false},
        {"a record in the middle deleted", [](const auto& f) { RunSql(f, "DELETE FROM record WHERE id = 60"); },
         "record #60 is missing before it", false, false, false, false},
        {"a record in the middle changed and every chain value after it computed again",
         [](const auto& f) {
             RunSql(f, "UPDATE record SET archived_at = '2020-01-01T00:00:00.000Z' WHERE id = 60");
             // The order counts: MendDownloads copies the chain values Rechain has just written,
             // and Relog reads the rows MendDownloads leaves. Both kept heads lie past #60, so
             // both miss.
             Rechain(f);
             MendDownloads(f);
             Relog(f);
         },
         "", false, false, false, false},
        {"the file rewritten from the start, a record left out",
         [](const auto& f) {
             // The ids close up over the gap, so the last record is #99 and record 10, which has
             // the details, becomes 9. Both details tables move along with it.
             RunSql(f, "DELETE FROM record WHERE id = 5; UPDATE record SET id = id - 1 WHERE id > 5;"
                       " UPDATE sqlite_sequence SET seq = 99 WHERE name = 'record';"
                       " UPDATE subject_details SET record_id = record_id - 1 WHERE record_id > 5;"
                       " UPDATE subject_details_history SET record_id = record_id - 1 WHERE record_id > 5");
             Rechain(f);
             MendDownloads(f);
             MendNumbers(f);
             Relog(f);
             // The details changes name their records by id: moved, they
             // break the details chain, which was not computed again.
         },
         "details change 1 does not match the details chain", false, false, false, false},
        {"a download's count changed", [](const auto& f) { RunSql(f, "UPDATE download SET received = 7 WHERE id = 2"); },
         "download 2 was changed after it was sealed (its counts, end or head)", true, true, false, false},
        {"a download row removed",
         [](const auto& f) { RunSql(f, "DELETE FROM download WHERE id = 2"); },
         "download 3 does not match the downloads' chain", true, true, false, false},
        {"who changed the details rewritten",
         [](const auto& f) { RunSql(f, "UPDATE subject_details_history SET changed_by = 'x'"); },
         "details change 1 does not match the details chain", true, true, true, true},
        {"the last details change removed",
         [](const auto& f) { RunSql(f, "DELETE FROM subject_details_history WHERE id = 3"); },
         "the details of record #10 are not what their changes say", true, true, true, true},
        {"the file swapped for another",
         [&other](const auto& f) { std::filesystem::copy_file(other, f, std::filesystem::copy_options::overwrite_existing); },
         "", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = tmp.path() / "case.sqlite";
        // Each case starts from a fresh copy, so no change carries over from the case before. The
        // archive of that case was closed at the end of its round.
        std::filesystem::copy_file(pristine.file, file, std::filesystem::copy_options::overwrite_existing);
        c.tamper(file);
        auto archive = OpenOrFail(file, OpenMode::ReadOnly);
        ASSERT_TRUE(archive);
        ChainHead latestShort{pristine.latest.recordId, {}};
        std::copy_n(pristine.latest.chain.begin(), 8, latestShort.chain.begin());
        VerifyOptions options;
        options.heads = {{pristine.latest, 64}, {latestShort, 16}, {pristine.older, 64}};
        // The tree heads go through their text forms, full and short, as they would when copied
        // from a receipt, so writing and parsing are tested along with the check.
        TreeHeadToCheck latestTree, latestTreeShort, olderTree;
        ASSERT_TRUE(ParseTreeHeadText(TreeHeadText(pristine.latestTree), latestTree));
        ASSERT_TRUE(ParseTreeHeadText(TreeHeadShortText(pristine.latestTree), latestTreeShort));
        ASSERT_TRUE(ParseTreeHeadText(TreeHeadText(pristine.olderTree), olderTree));
        options.treeHeads = {latestTree, latestTreeShort, olderTree};
        const VerifyResult v = archive->Verify(options);
        // A file that was tampered with is still a check that ran: the status stays Ok and the
        // findings are in `intact`, `reason` and `problems`.
        ASSERT_TRUE(v.status.Ok()) << v.status.message;
        // Joined into one text because the expected words may be in the reason or in any of the
        // problems, and other findings may stand beside them.
        std::string said = v.reason;
        for (const std::string& p : v.problems) said += (said.empty() ? "" : " | ") + p;
        if (c.verifySays.empty()) {
            // `intact` speaks of the file alone. A kept head that is not reached leaves it true,
            // so callers must look at the head checks as well.
            EXPECT_TRUE(v.intact) << "the file alone cannot tell, so verify must not guess: " << said;
        } else {
            EXPECT_FALSE(v.intact);
            EXPECT_NE(said.find(c.verifySays), std::string::npos) << said;
        }
        ASSERT_EQ(v.headChecks.size(), 3u);
        EXPECT_EQ(v.headChecks[0].reached, c.latestReached) << v.headChecks[0].why;
        EXPECT_EQ(v.headChecks[1].reached, c.latestReached) << "the 16 digits of a receipt: " << v.headChecks[1].why;
        EXPECT_EQ(v.headChecks[2].reached, c.olderReached) << v.headChecks[2].why;
        // An explanation is given exactly when a head is not reached.
        for (const HeadCheck& h : v.headChecks) EXPECT_EQ(h.reached, h.why.empty()) << h.why;
        ASSERT_EQ(v.treeHeadChecks.size(), 3u);
        EXPECT_EQ(v.treeHeadChecks[0].reached, c.latestTreeReached) << v.treeHeadChecks[0].why;
        EXPECT_EQ(v.treeHeadChecks[1].reached, c.latestTreeReached) << "a receipt's short form: "
                                                                    << v.treeHeadChecks[1].why;
        EXPECT_EQ(v.treeHeadChecks[2].reached, c.olderTreeReached) << v.treeHeadChecks[2].why;
        for (const HeadCheck& h : v.treeHeadChecks) EXPECT_EQ(h.reached, h.why.empty()) << h.why;
        // CheckHead on its own says the same as Verify did.
        HeadCheck alone;
        ASSERT_TRUE(archive->CheckHead(pristine.latest, 64, alone).Ok());
        EXPECT_EQ(alone.reached, c.latestReached) << alone.why;
    }
}

}  // namespace
}  // namespace quillet::archive
