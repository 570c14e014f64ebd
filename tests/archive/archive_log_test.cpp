// The archive's transparency log (archive/log.h): its leaves as log.h lays
// them out, computed here from the file's secret with HMAC and SHA-256 and
// not by the archive's own code; proofs of every leaf of archives of 1 to
// 1,000 records, new and upgraded, against every receipt's tree head; what
// Verify says of a log changed behind the archive's back; and the walk that
// hashes many batches of leaves on threads of its own (labelled "threaded").
#include "archive/archive.h"
#include "archive/log_impl.h"
#include "archive_test_support.h"
#include "lang/text_codec.h"
#include "crypto/hmac.h"
#include "crypto/merkle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>

namespace quillet::archive {
namespace {

using crypto::Sha256Digest;
using test::MakeOlderFile;
using test::OpenOrFail;
using test::RunSql;
using test::TempFolder;

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> Int8(std::int64_t v) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The file's secret, read as any program with the file would.
std::vector<std::uint8_t> SecretOf(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT secret FROM log_secret", -1, &s, nullptr);
    std::vector<std::uint8_t> secret;
    if (sqlite3_step(s) == SQLITE_ROW) {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
        secret.assign(b, b + sqlite3_column_bytes(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return secret;
}

// The leaf log.h describes, from its values: each field's salt an HMAC of
// the tag, kind, item and field number; its commitment the SHA-256 of salt
// and value; the leaf the kind, item, count and commitments.
std::vector<std::uint8_t> DocumentedLeaf(const std::vector<std::uint8_t>& secret, std::uint8_t kind, std::int64_t item,
                                         const std::vector<std::vector<std::uint8_t>>& values) {
    const crypto::HmacSha256 mac(secret);
    std::vector<std::uint8_t> leaf = Concat({{kind}, Int8(item), {static_cast<std::uint8_t>(values.size())}});
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Sha256Digest salt =
            mac.Mac(Concat({Bytes("quillet salt"), {kind}, Int8(item), {static_cast<std::uint8_t>(i)}}));
        const Sha256Digest commitment = crypto::Sha256(Concat({{salt.begin(), salt.end()}, values[i]}));
        leaf.insert(leaf.end(), commitment.begin(), commitment.end());
    }
    return leaf;
}

std::vector<std::uint8_t> Slice(const FrameBytes& f, std::size_t from, std::size_t n) {
    return {f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

TEST(LogLeaves, AreLaidOutAsTheHeaderSays) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    auto archive = OpenOrFail(file);
    const auto frames = MakeSampleFrames(3, "AL000001", 7);
    std::int64_t download = 0, added = 0;
    ASSERT_TRUE(archive->BeginDownload(u"COM1", u"AL000001", download).Ok());
    ASSERT_TRUE(archive->AddFrames(download, frames, added).Ok());
    ASSERT_TRUE(archive->EndDownload(download, DownloadEnd::Complete).Ok());
    bool changed = false;
    ASSERT_TRUE(archive->SaveDetails(2, {.name = u"Jan", .plate = u"WX 1"}, u"anna", changed).Ok());
    const auto secret = SecretOf(file);
    ASSERT_EQ(secret.size(), 32u);

    // Record 2: its frame in its fields, the archive time, the download, its place.
    std::optional<ArchivedRecord> r;
    ASSERT_TRUE(archive->RecordById(2, r).Ok() && r);
    const FrameBytes& f = r->frame;
    const std::vector<std::vector<std::uint8_t>> recordValues = {
        Slice(f, 5, 8),  Slice(f, 13, 3), Slice(f, 16, 6),
        Slice(f, 22, 4), Slice(f, 38, 1), Slice(f, 39, 14),
        Slice(f, 191, 19), Slice(f, 210, 59), Concat({Slice(f, 0, 5), Slice(f, 26, 12), Slice(f, 53, 138)}),
        Bytes(r->archivedAt), Int8(download), Int8(2)};
    LogLeaf leaf;
    ASSERT_TRUE(archive->LogLeafOf(LeafKind::Record, 2, leaf).Ok());
    EXPECT_EQ(leaf.bytes, DocumentedLeaf(secret, 1, 2, recordValues));
    EXPECT_EQ(leaf.index, 1u);
    EXPECT_EQ(leaf.hash, crypto::Sha256(Concat({{0x00}, leaf.bytes})));
    ASSERT_EQ(leaf.fields.size(), recordValues.size());
    for (std::size_t i = 0; i < recordValues.size(); ++i) EXPECT_EQ(leaf.fields[i].value, recordValues[i]) << i;

    // The download, ended after its three records: its row and the records
    // of its instrument before it.
    std::optional<DownloadInfo> d;
    ASSERT_TRUE(archive->DownloadById(download, d).Ok() && d);
    const std::vector<std::vector<std::uint8_t>> downloadValues = {
        Bytes(d->startedAt), Bytes(d->endedAt), Bytes("COM1"), Bytes("AL000001"), Int8(1), Int8(3), Int8(3), Int8(7),
        Int8(9), Bytes(""), Concat({Int8(3), {d->head->chain.begin(), d->head->chain.end()}}), Int8(3)};
    ASSERT_TRUE(archive->LogLeafOf(LeafKind::Download, download, leaf).Ok());
    EXPECT_EQ(leaf.bytes, DocumentedLeaf(secret, 2, download, downloadValues));
    EXPECT_EQ(leaf.index, 3u);

    // The details changes: name (0) then plate (3), each its record's place.
    std::vector<DetailsChange> history;
    ASSERT_TRUE(archive->DetailsHistory(2, history).Ok());
    ASSERT_EQ(history.size(), 2u);
    ASSERT_TRUE(archive->LogLeafOf(LeafKind::DetailsChange, 2, leaf).Ok());
    EXPECT_EQ(leaf.bytes, DocumentedLeaf(secret, 4, 2,
                                         {Int8(2), Int8(3), Bytes(history[1].changedAt), Bytes("anna"), Bytes(""),
                                          Bytes("WX 1"), Int8(2)}));
    EXPECT_EQ(leaf.index, 5u);

    // A ledger entry: the bytes its chain hashes, whole, and its place.
    ledger::LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = ledger::LedgerKind::Custody;
    e.party = u"Patrol 7";
    e.date = 20260901;
    e.enteredBy = u"anna";
    std::int64_t entry = 0;
    ASSERT_TRUE(archive->AddLedgerEntry(e, {}, entry).Ok());
    std::vector<ledger::LedgerEntry> entries;
    ASSERT_TRUE(archive->LedgerEntries(u"AL000001", entries).Ok());
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(archive->LogLeafOf(LeafKind::LedgerEntry, entry, leaf).Ok());
    EXPECT_EQ(leaf.bytes, DocumentedLeaf(secret, 3, entry, {LedgerEntryBytes(entries[0]), Int8(1)}));
    EXPECT_EQ(leaf.index, 6u);
}

// An archive of `records` records of two instruments in downloads of 37 (the
// last one left running), a ledger entry and a details change now and then.
void Fill(Archive& archive, std::size_t records) {
    const auto a = MakeSampleFrames(records, "AL000001", 1), b = MakeSampleFrames(records, "AL000002", 1);
    std::size_t at = 0;
    int round = 0;
    while (at < records) {
        const std::size_t n = std::min<std::size_t>(37, records - at);
        const auto& frames = round % 3 == 2 ? b : a;
        std::int64_t download = 0, added = 0;
        ASSERT_TRUE(archive.BeginDownload(u"COM1", round % 3 == 2 ? u"AL000002" : u"AL000001", download).Ok());
        ASSERT_TRUE(archive.AddFrames(download, std::span(frames).subspan(at, n), added).Ok());
        at += n;
        if (at < records) {
            ASSERT_TRUE(archive.EndDownload(download, DownloadEnd::Complete).Ok());
        }
        if (round % 4 == 1) {
            ledger::LedgerEntry e;
            e.instrument = u"AL000001";
            e.kind = ledger::LedgerKind::Custody;
            e.party = u"Patrol " + FromUtf8(std::to_string(round));
            e.date = 20260901;
            e.enteredBy = u"anna";
            std::int64_t id = 0;
            ASSERT_TRUE(archive.AddLedgerEntry(e, {}, id).Ok());
        }
        if (round % 5 == 3) {
            bool changed = false;
            ASSERT_TRUE(archive.SaveDetails(static_cast<std::int64_t>(at), {.place = u"A4"}, u"ola", changed).Ok());
        }
        ++round;
    }
}

// Every leaf of the log by index, read as LogLeafOf makes each one from its
// row (not from the kept subtrees); rows of ids up to `rows`.
std::vector<LogLeaf> EveryLeaf(Archive& archive, std::uint64_t size, std::int64_t rows = 100) {
    std::vector<LogLeaf> leaves;
    std::int64_t last = 0;
    EXPECT_TRUE(archive.LastId(last).Ok());
    auto take = [&](LeafKind kind, std::int64_t item) {
        LogLeaf leaf;
        if (archive.LogLeafOf(kind, item, leaf).Ok()) leaves.push_back(std::move(leaf));
    };
    for (std::int64_t id = 1; id <= last; ++id) take(LeafKind::Record, id);
    for (std::int64_t id = 1; id <= rows; ++id) {
        take(LeafKind::Download, id);
        take(LeafKind::LedgerEntry, id);
        take(LeafKind::DetailsChange, id);
    }
    std::sort(leaves.begin(), leaves.end(), [](const LogLeaf& a, const LogLeaf& b) { return a.index < b.index; });
    for (std::size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(leaves[i].index, i) << "every index one leaf";
    EXPECT_EQ(leaves.size(), size);
    return leaves;
}

// The log of `archive` holds: its root is the tree hash of every leaf; every
// leaf's inclusion proof holds now and at every tree head the file gave out
// that holds it; every such head is consistent with the head now.
void ExpectProofsHold(Archive& archive) {
    TreeHead now;
    ASSERT_TRUE(archive.TreeHeadNow(now).Ok());
    const std::vector<LogLeaf> leaves = EveryLeaf(archive, now.size);
    std::vector<Sha256Digest> hashes;
    for (const LogLeaf& l : leaves) hashes.push_back(l.hash);
    ASSERT_EQ(crypto::TreeHash(hashes), now.root) << "the kept subtrees give the leaves' root";
    std::vector<KnownTreeHead> kept;
    ASSERT_TRUE(archive.KnownTreeHeads(kept).Ok());
    // Proofs at the head now and at the first, a middle and the last head kept.
    std::vector<std::uint64_t> sizes{now.size};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const KnownTreeHead& k = kept[i];
        EXPECT_EQ(k.head.root, crypto::TreeHash(std::span(hashes).first(k.head.size))) << k.why;
        if (i == 0 || i == kept.size() / 2 || i + 1 == kept.size()) sizes.push_back(k.head.size);
        ConsistencyProof c;
        ASSERT_TRUE(archive.ProveConsistency(k.head.size, 0, c).Ok());
        EXPECT_TRUE(crypto::VerifyConsistency(k.head.size, now.size, k.head.root, now.root, c.path)) << k.why;
    }
    // Every leaf's proof at once, in an order of its own, as each alone.
    std::vector<LeafRef> refs;
    for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) refs.push_back({it->kind, it->item});
    std::vector<InclusionProof> batch;
    ASSERT_TRUE(archive.ProveInclusions(refs, 0, batch).Ok());
    ASSERT_EQ(batch.size(), refs.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const LogLeaf& leaf = leaves[leaves.size() - 1 - i];
        EXPECT_EQ(batch[i].leaf.bytes, leaf.bytes);
        EXPECT_EQ(batch[i].leaf.index, leaf.index);
        EXPECT_TRUE(crypto::VerifyInclusion(leaf.index, now.size, leaf.hash, batch[i].path, now.root)) << leaf.index;
    }
    for (std::uint64_t size : sizes) {
        const Sha256Digest root = crypto::TreeHash(std::span(hashes).first(size));
        // A large tree: a leaf in every stretch of it, and its last.
        const std::uint64_t step = size > 300 ? 23 : 1;
        for (std::uint64_t index = 0; index < size; index = index + step < size || index + 1 == size ? index + step : size - 1) {
            const LogLeaf& leaf = leaves[index];
            InclusionProof p;
            ASSERT_TRUE(archive.ProveInclusion(leaf.kind, leaf.item, size, p).Ok());
            EXPECT_EQ(p.root, root);
            EXPECT_EQ(p.leaf.hash, leaf.hash);
            EXPECT_TRUE(crypto::VerifyInclusion(index, size, leaf.hash, p.path, root))
                << LeafKindName(leaf.kind) << " " << leaf.item << " in " << size;
        }
    }
}

TEST(LogProofs, HoldForEveryLeafOfArchivesOfOneToAThousandRecords) {
    for (std::size_t records : {1u, 2u, 3u, 255u, 256u, 257u, 300u, 511u, 512u, 513u, 1000u}) {
        SCOPED_TRACE(std::to_string(records) + " records");
        TempFolder tmp;
        auto archive = OpenOrFail(tmp.path() / "a.sqlite");
        Fill(*archive, records);
        const VerifyResult v = archive->Verify();
        EXPECT_TRUE(v.intact) << v.reason;
        std::vector<KnownTreeHead> kept;
        ASSERT_TRUE(archive->KnownTreeHeads(kept).Ok());
        EXPECT_EQ(kept.size(), (records - 1) / 37) << "a receipt for each download but the last, still running";
        ExpectProofsHold(*archive);
    }
}

TEST(LogProofs, HoldAfterAnUpgradeAndGoOnFromTheUpgradesHead) {
    for (std::size_t records : {1u, 256u, 1000u}) {
        SCOPED_TRACE(std::to_string(records) + " records");
        TempFolder tmp;
        const auto now = tmp.path() / "now.sqlite", old = tmp.path() / "old.sqlite";
        Fill(*OpenOrFail(now), records);
        MakeOlderFile(now, old, 5);
        auto archive = OpenOrFail(old);
        TreeHead upgraded;
        ASSERT_TRUE(archive->TreeHeadNow(upgraded).Ok());
        ExpectProofsHold(*archive);
        Fill(*archive, 40);
        VerifyOptions options;
        options.treeHeads = {{upgraded.size, upgraded.root, 64, upgraded.archiveId, 32}};
        const VerifyResult v = archive->Verify(options);
        EXPECT_TRUE(v.intact) << v.reason;
        ASSERT_EQ(v.treeHeadChecks.size(), 1u);
        EXPECT_TRUE(v.treeHeadChecks[0].reached) << v.treeHeadChecks[0].why;
        ExpectProofsHold(*archive);
    }
}

TEST(LogProofs, ADownloadEndsOnceAndItsReceiptIsItsLeafsHead) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    std::int64_t download = 0, added = 0;
    ASSERT_TRUE(archive->BeginDownload(u"COM1", u"AL000001", download).Ok());
    ASSERT_TRUE(archive->AddFrames(download, MakeSampleFrames(5, "AL000001"), added).Ok());
    ASSERT_TRUE(archive->EndDownload(download, DownloadEnd::Complete).Ok());
    DownloadReceipt first;
    ASSERT_TRUE(archive->Receipt(download, first).Ok());
    ASSERT_TRUE(first.treeHead);
    EXPECT_EQ(first.treeHead->size, 6u);
    ASSERT_TRUE(archive->EndDownload(download, DownloadEnd::LinkLost).Ok());
    DownloadReceipt again;
    ASSERT_TRUE(archive->Receipt(download, again).Ok());
    EXPECT_EQ(again.endedAt, first.endedAt);
    std::optional<DownloadInfo> d;
    ASSERT_TRUE(archive->DownloadById(download, d).Ok() && d);
    EXPECT_EQ(d->end, DownloadEnd::Complete) << "an ended download stays as its leaf says";
    ASSERT_TRUE(again.treeHead);
    EXPECT_EQ(again.treeHead->root, first.treeHead->root);
    TreeHead now;
    ASSERT_TRUE(archive->TreeHeadNow(now).Ok());
    EXPECT_EQ(now.size, 6u) << "no second leaf";
    EXPECT_TRUE(archive->Verify().intact);
}

// What Verify says of a log changed by hand, and which of two receipts' tree
// heads still hold: one taken after the first download, one after the last.
TEST(LogVerify, FindsALogChangedBehindTheArchivesBack) {
    TempFolder tmp;
    const auto pristine = tmp.path() / "pristine.sqlite";
    TreeHead early, late;
    {
        auto archive = OpenOrFail(pristine);
        const auto frames = MakeSampleFrames(300, "AL000001", 1);
        for (int i = 0; i < 3; ++i) {
            std::int64_t download = 0, added = 0;
            ASSERT_TRUE(archive->BeginDownload(u"COM1", u"AL000001", download).Ok());
            ASSERT_TRUE(archive->AddFrames(download, std::span(frames).subspan(100 * i, 100), added).Ok());
            ASSERT_TRUE(archive->EndDownload(download, DownloadEnd::Complete).Ok());
            DownloadReceipt receipt;
            ASSERT_TRUE(archive->Receipt(download, receipt).Ok());
            (i == 0 ? early : late) = *receipt.treeHead;
        }
        bool changed = false;
        ASSERT_TRUE(archive->SaveDetails(250, {.name = u"Ewa"}, u"anna", changed).Ok());
    }
    struct Case {
        const char* what;
        std::string sql;
        const char* verifySays;
        bool earlyReached, lateReached;
    };
    const Case cases[] = {
        {"nothing", "", "", true, true},
        {"a kept subtree changed", "UPDATE log_node SET hash = zeroblob(32) WHERE height = 8 AND idx = 0",
         "the log's subtree of leaves 0 to 255 is not what the records and rows there give", true, true},
        {"a kept subtree removed", "DELETE FROM log_node WHERE height = 8 AND idx = 0",
         "the log keeps no subtree of leaves 0 to 255", true, true},
        {"the secret replaced", "UPDATE log_secret SET secret = zeroblob(32)",
         "is not what the records and rows there give", false, false},
        {"a download's leaf removed", "DELETE FROM log_leaf WHERE kind = 2 AND item = 2",
         "download 2 has no leaf in the log", true, false},
        {"a download's gaps edited", "UPDATE download SET new_gaps = '000500' WHERE id = 3",
         "the tree head of download 3", true, false},
        {"a details change's leaf moved", "UPDATE log_leaf SET records_before = 100 WHERE kind = 4",
         "is not where the records before it put it", true, true},
        {"a receipt's head changed", "UPDATE log_head SET root = zeroblob(32) WHERE why = 'download 1'",
         "the tree head of download 1 (101 leaves) is not the log's root at that size", true, true},
        {"the last records deleted, with their leaves' subtrees",
         "DELETE FROM record WHERE id > 280; DELETE FROM log_node WHERE idx * (1 << height) + (1 << height) > 280",
         "leaves were removed from its end", true, false},
        {"a record's time changed", "UPDATE record SET archived_at = '2020-01-01T00:00:00.000Z' WHERE id = 50",
         "is not what the records and rows there give", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = tmp.path() / "case.sqlite";
        std::filesystem::copy_file(pristine, file, std::filesystem::copy_options::overwrite_existing);
        if (!c.sql.empty()) RunSql(file, c.sql);
        auto archive = OpenOrFail(file, OpenMode::ReadOnly);
        VerifyOptions options;
        options.treeHeads = {{early.size, early.root, 64, early.archiveId, 32}, {late.size, late.root, 64, {}, 0}};
        const VerifyResult v = archive->Verify(options);
        ASSERT_TRUE(v.status.Ok()) << v.status.message;
        std::string said;
        for (const std::string& p : v.problems) said += p + " | ";
        if (std::string_view(c.verifySays).empty()) {
            EXPECT_TRUE(v.intact) << v.reason << said;
        } else {
            EXPECT_FALSE(v.intact);
            EXPECT_NE(said.find(c.verifySays), std::string::npos) << said;
        }
        ASSERT_EQ(v.treeHeadChecks.size(), 2u);
        EXPECT_EQ(v.treeHeadChecks[0].reached, c.earlyReached) << v.treeHeadChecks[0].why << said;
        EXPECT_EQ(v.treeHeadChecks[1].reached, c.lateReached) << v.treeHeadChecks[1].why;
    }
}

// Verify and the upgrade hash the records' leaves a batch at a time on
// threads of their own (kLeafBatch): over an archive of several batches,
// with rows' leaves between the records, the roots they give are the tree
// hash of every leaf as LogLeafOf makes it, each receipt's head is met at its
// own size, and a changed record is found in its own subtree; a record that
// is not whole stops the log's check there, the heads before it still met.
TEST(LogVerify, MeetsEveryLeafInItsPlaceOverManyBatches) {
    const std::size_t records = 2 * kLeafBatch + kLeafBatch / 2 + 7;
    TempFolder tmp;
    const auto made = tmp.path() / "made.sqlite", old = tmp.path() / "old.sqlite";
    Fill(*OpenOrFail(made), records);
    MakeOlderFile(made, old, 5);
    for (const auto& file : {made, old}) {
        SCOPED_TRACE(file.filename().string());
        auto archive = OpenOrFail(file);
        TreeHead now;
        ASSERT_TRUE(archive->TreeHeadNow(now).Ok());
        const std::vector<LogLeaf> leaves = EveryLeaf(*archive, now.size, static_cast<std::int64_t>(records));
        std::vector<Sha256Digest> hashes;
        for (const LogLeaf& l : leaves) hashes.push_back(l.hash);
        ASSERT_GT(hashes.size(), records) << "rows' leaves between the records";
        EXPECT_EQ(crypto::TreeHash(hashes), now.root);
        std::vector<KnownTreeHead> kept;
        ASSERT_TRUE(archive->KnownTreeHeads(kept).Ok());
        ASSERT_FALSE(kept.empty());
        VerifyOptions options;
        for (const KnownTreeHead& k : kept)
            options.treeHeads.push_back({k.head.size, k.head.root, 64, k.head.archiveId, 32});
        // One head more, of a size inside the second batch, with a root that
        // is not the log's there.
        const std::uint64_t forgedSize = kLeafBatch + 3;
        options.treeHeads.push_back({forgedSize, crypto::TreeHash(std::span(hashes).first(forgedSize - 1)), 64, {}, 0});
        const VerifyResult v = archive->Verify(options);
        EXPECT_TRUE(v.intact) << v.reason;
        EXPECT_EQ(v.logChecked, now.size);
        ASSERT_TRUE(v.treeHead);
        EXPECT_EQ(v.treeHead->root, now.root);
        ASSERT_EQ(v.treeHeadChecks.size(), kept.size() + 1);
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(v.treeHeadChecks[i].reached) << kept[i].why << ": " << v.treeHeadChecks[i].why;
        EXPECT_FALSE(v.treeHeadChecks.back().reached);
        EXPECT_NE(v.treeHeadChecks.back().why.find("root at " + std::to_string(forgedSize) + " leaves"),
                  std::string::npos)
            << v.treeHeadChecks.back().why;
    }

    // A record in the third batch changed, then one in the second not whole.
    const std::int64_t changedId = 2 * kLeafBatch + 100, brokenId = kLeafBatch + 50;
    std::uint64_t changedAt = 0;
    std::vector<KnownTreeHead> kept;
    // The records each kept head holds: the last record among its leaves.
    std::vector<std::int64_t> recordsIn;
    {
        auto archive = OpenOrFail(made, OpenMode::ReadOnly);
        LogLeaf leaf;
        ASSERT_TRUE(archive->LogLeafOf(LeafKind::Record, changedId, leaf).Ok());
        changedAt = leaf.index;
        ASSERT_TRUE(archive->KnownTreeHeads(kept).Ok());
        TreeHead now;
        ASSERT_TRUE(archive->TreeHeadNow(now).Ok());
        const std::vector<LogLeaf> leaves = EveryLeaf(*archive, now.size, static_cast<std::int64_t>(records));
        for (const KnownTreeHead& k : kept) {
            std::int64_t last = 0;
            for (std::uint64_t i = 0; i < k.head.size; ++i)
                if (leaves[i].kind == LeafKind::Record) last = leaves[i].item;
            recordsIn.push_back(last);
        }
    }
    struct Case {
        const char* what;
        std::string sql;
        std::string says;
        std::int64_t metBefore;  // heads naming fewer records than this are met, the others not
    };
    const std::uint64_t tile = changedAt / kTileLeaves * kTileLeaves;
    const Case cases[] = {
        {"a record's time changed",
         "UPDATE record SET archived_at = '2020-01-01T00:00:00.000Z' WHERE id = " + std::to_string(changedId),
         "the log's subtree of leaves " + std::to_string(tile) + " to " + std::to_string(tile + kTileLeaves - 1) +
             " is not what the records and rows there give",
         changedId},
        {"a record's frame cut short", "UPDATE record SET frame = substr(frame, 1, 100) WHERE id = " + std::to_string(brokenId),
         "the log cannot be checked past record #" + std::to_string(brokenId), brokenId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = tmp.path() / "case.sqlite";
        std::filesystem::copy_file(made, file, std::filesystem::copy_options::overwrite_existing);
        RunSql(file, c.sql);
        auto archive = OpenOrFail(file, OpenMode::ReadOnly);
        VerifyOptions options;
        for (const KnownTreeHead& k : kept) options.treeHeads.push_back({k.head.size, k.head.root, 64, {}, 0});
        const VerifyResult v = archive->Verify(options);
        ASSERT_TRUE(v.status.Ok()) << v.status.message;
        EXPECT_FALSE(v.intact);
        std::string said;
        for (const std::string& p : v.problems) said += p + " | ";
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        ASSERT_EQ(v.treeHeadChecks.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(v.treeHeadChecks[i].reached, recordsIn[i] < c.metBefore)
                << kept[i].why << " holds records to #" << recordsIn[i] << ": " << v.treeHeadChecks[i].why;
    }
}

TEST(TreeHeadText, WrittenWholeAndShortAndReadBackWithOrWithoutTheArchive) {
    TreeHead head;
    head.size = 1042;
    for (std::size_t i = 0; i < head.root.size(); ++i) head.root[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < head.archiveId.size(); ++i) head.archiveId[i] = static_cast<std::uint8_t>(0xF0 + i);
    const std::string whole = TreeHeadText(head), brief = TreeHeadShortText(head);
    EXPECT_EQ(whole, "@1042:" + crypto::ToHex(head.root) + "/" + ArchiveIdText(head.archiveId));
    EXPECT_EQ(brief, "@1042:" + crypto::ToHex(head.root).substr(0, 16));
    ArchiveId other = head.archiveId;
    other[15] ^= 1;
    struct Case {
        std::string text;
        bool reads;
        std::size_t digits;
        bool sameArchive, otherArchive;  // what TreeArchiveMatches says of the two ids
    };
    const Case cases[] = {
        {whole, true, 64, true, false},
        {"  " + whole + "  2026-12-16T09:30:00.123Z\n", true, 64, true, false},
        {brief, true, 16, true, true},
        {brief + "/" + ArchiveIdText(head.archiveId).substr(0, 8), true, 16, true, true},
        {"@1042:" + crypto::ToHex(head.root), true, 64, true, true},
        {"@1042:" + crypto::ToHex(head.root).substr(0, 15), false, 0, false, false},
        {"#1042:" + crypto::ToHex(head.root).substr(0, 16), false, 0, false, false},
        {"@:" + crypto::ToHex(head.root).substr(0, 16), false, 0, false, false},
        {"@10x2:" + crypto::ToHex(head.root).substr(0, 16), false, 0, false, false},
        {brief + "/" + ArchiveIdText(head.archiveId).substr(0, 9), false, 0, false, false},
        {"@99999999999999999999999:" + crypto::ToHex(head.root).substr(0, 16), false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TreeHeadToCheck parsed;
        ASSERT_EQ(ParseTreeHeadText(c.text, parsed), c.reads);
        if (!c.reads) continue;
        EXPECT_EQ(parsed.size, 1042u);
        EXPECT_EQ(parsed.hexDigits, c.digits);
        EXPECT_TRUE(TreeRootMatches(parsed, head.root));
        Sha256Digest near = head.root;
        near[31] ^= 1;
        EXPECT_EQ(TreeRootMatches(parsed, near), c.digits == 16) << "16 digits name the first 8 bytes only";
        near[0] ^= 1;
        EXPECT_FALSE(TreeRootMatches(parsed, near));
        EXPECT_EQ(TreeArchiveMatches(parsed, head.archiveId), c.sameArchive);
        EXPECT_EQ(TreeArchiveMatches(parsed, other), c.otherArchive);
    }
}

}  // namespace
}  // namespace quillet::archive
