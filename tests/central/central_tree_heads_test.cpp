// The tree heads of each desk's log on the central archive (schema version
// 8): every push leaves its log's head and its receipts' with the proof
// that the newest head the server held starts them, and the server checks
// the proof itself. Tried as a desk's login that sends a head of a file
// rewritten since its push, and against the server's own RFC 9162 verifier
// with answers computed apart from it (tests/crypto/merkle_known_answers.py).
// Then `archive verify --central`, which also holds the ledger entries and
// details changes the server holds against the file.
#include "central/central.h"
#include "central/checkpoints.h"
#include "crypto/merkle.h"
#include "tests/central/central_fixture.h"

#include <gtest/gtest.h>

namespace quillet::central {
namespace {

using archive::Archive;
using archive::test::OpenOrFail;
using archive::test::RunSql;
using archive::test::TempFolder;
using test::ConnectOrFail;
using test::Raw;

// One row of the known answers: the sizes of an older and a newer tree, with the proof between
// them as text that Path() takes apart.
struct KnownPath {
    std::uint64_t m, n;
    const char* hashes;
};
struct KnownMac {
    const char* key;
    const char* message;
    const char* mac;
};
#include "merkle_known_answers.inc"

class CentralTreeHeadTest : public test::CentralFixture {};

// A digest or an archive id as the text of one bytea parameter.
std::string ByteaParam(std::span<const std::uint8_t> bytes) { return pq::ByteaText(bytes.data(), bytes.size()); }

// A bytea[] parameter of hashes.
std::string Hashes(std::span<const crypto::Sha256Digest> path) {
    std::string out = "{";
    // Inside a quoted element of a PostgreSQL array literal a backslash escapes the next
    // character, so the one that starts the bytea text is doubled: an element reads "\\xab..."
    // here and reaches bytea as \xab... An empty path gives {}, an empty array rather than a null.
    for (std::size_t i = 0; i < path.size(); ++i) out += (i ? ",\"\\" : "\"\\") + ByteaParam(path[i]) + "\"";
    return out + "}";
}

// Bad hex fails the test without stopping it, since a function that returns a value cannot use
// ASSERT; the message shows the text that would not parse.
crypto::Sha256Digest Digest(std::string_view hex) {
    crypto::Sha256Digest d{};
    EXPECT_TRUE(crypto::FromHex(hex, d)) << hex;
    return d;
}

std::vector<crypto::Sha256Digest> Path(std::string_view text) {
    std::vector<crypto::Sha256Digest> out;
    // A hash is 64 hex digits and one separator follows it, hence steps of 65: two hashes are 129
    // characters, read at 0 and 65, and the loop ends at 130. Empty text is an empty path.
    for (std::size_t at = 0; at < text.size(); at += 65) out.push_back(Digest(text.substr(at, 64)));
    return out;
}

// Records in downloads that end, as a desk makes them: each leaves a receipt.
void Downloads(Archive& local, std::initializer_list<std::pair<std::uint32_t, std::size_t>> runs) {
    // A run is the first record's number and the count, so {21, 20} carries on where {1, 20}
    // ended. A failed ASSERT here leaves this helper, not the test that called it.
    for (const auto& [first, count] : runs) {
        std::int64_t id = 0, added = 0;
        ASSERT_TRUE(local.BeginDownload(u"COM1", u"AL000001", id).Ok());
        ASSERT_TRUE(local.AddFrames(id, MakeSampleFrames(count, "AL000001", first), added).Ok());
        ASSERT_TRUE(local.EndDownload(id, archive::DownloadEnd::Complete).Ok());
    }
}

TEST_F(CentralTreeHeadTest, TheServersConsistencyCheckIsRfc9162s) {
    Raw owner("quillet_owner");
    bool run = false;
    for (const KnownPath& k : kConsistency) {
        SCOPED_TRACE(std::to_string(k.m) + " to " + std::to_string(k.n));
        const auto path = Path(k.hashes);
        // Asks the server's function for one verdict. A query that fails counts as "does not hold"
        // and fails the test as well, so an SQL error cannot pass for a refusal in the
        // EXPECT_FALSE checks below.
        auto holds = [&](std::uint64_t m, std::uint64_t n, const crypto::Sha256Digest& a, const crypto::Sha256Digest& b,
                         const std::vector<crypto::Sha256Digest>& p) {
            pq::Result r = owner.Run("SELECT quillet.merkle_consistent($1, $2, $3, $4, $5::bytea[])",
                                     {std::to_string(m), std::to_string(n), ByteaParam(a), ByteaParam(b), Hashes(p)});
            EXPECT_TRUE(r.Ok()) << r.Error();
            return r.Ok() && r.Text(0, 0) == "t";
        };
        // kRoots is indexed by tree size, with the empty tree's root at 0.
        const crypto::Sha256Digest first = Digest(kRoots[k.m]), second = Digest(kRoots[k.n]);
        EXPECT_TRUE(holds(k.m, k.n, first, second, path));
        // Swapping the roots must break the proof. That needs m and n to differ in the table: with
        // equal sizes both roots are the same and the swap changes nothing. Equal sizes are tried
        // on their own below.
        EXPECT_FALSE(holds(k.m, k.n, second, first, path));
        // Another size, with that size's own root: sizes are bound by their roots.
        const std::uint64_t other = k.n + 1 < std::size(kRoots) ? k.n + 1 : k.n - 1;
        // For the largest size in the table, other falls back to n - 1, which can be m itself.
        // Were 7 the largest, 6 to 7 would turn into 6 to 6, a head against itself and no test of
        // a wrong size.
        if (other != k.m) {
            EXPECT_FALSE(holds(k.m, other, first, Digest(kRoots[other]), path)) << "as " << k.m << " to " << other;
        }
        // Each hash of the proof is spoiled by one bit and then left out in turn, so a verifier
        // that skipped one of them, or ignored the path's length, would be caught.
        for (std::size_t i = 0; i < path.size(); ++i) {
            auto changed = path;
            changed[i][5] ^= 0x10;
            EXPECT_FALSE(holds(k.m, k.n, first, second, changed)) << "hash " << i << " changed";
            auto shorter = path;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
            EXPECT_FALSE(holds(k.m, k.n, first, second, shorter)) << "hash " << i << " left out";
        }
        run = true;
    }
    // An empty table would pass the loop without a single check.
    ASSERT_TRUE(run);
    const crypto::Sha256Digest empty = Digest(kRoots[0]), five = Digest(kRoots[5]);
    // A failed query gives an empty string, which equals neither "t" nor "f", so the comparison
    // fails too.
    auto one = [&](const char* sql, std::vector<pq::Param> params) -> std::string {
        pq::Result r = owner.Run(sql, params);
        EXPECT_TRUE(r.Ok()) << r.Error();
        return r.Ok() ? std::string(r.Text(0, 0)) : std::string();
    };
    const char* q = "SELECT quillet.merkle_consistent($1, $2, $3, $4, '{}'::bytea[])";
    EXPECT_EQ(one(q, {"5", "5", ByteaParam(five), ByteaParam(five)}), "t") << "a head is consistent with itself";
    EXPECT_EQ(one(q, {"0", "5", ByteaParam(empty), ByteaParam(five)}), "t") << "the empty tree starts every tree";
    // Both roots are the same here, so the sizes alone must bring the refusal.
    EXPECT_EQ(one(q, {"5", "4", ByteaParam(five), ByteaParam(five)}), "f") << "a log never shrinks";
    EXPECT_EQ(one(q, {"3", "5", ByteaParam(empty), ByteaParam(five)}), "f") << "an empty proof between trees of two sizes";
}

TEST_F(CentralTreeHeadTest, EveryPushLeavesTreeHeadsTheServerProvedConsistent) {
    Reset(0);
    TempFolder t;
    auto local = OpenOrFail(t.path() / "desk.sqlite");
    // Two downloads leave two receipts. Nothing is logged after the second, so its head and the
    // log's present head are one, and the push adds two heads, not three.
    Downloads(*local, {{1, 20}, {21, 20}});
    PushResult first = PushOk(*local, "desk_a");
    EXPECT_EQ(first.treeHeadsAdded, 2) << "the two receipts, the second the log now";
    Downloads(*local, {{41, 30}});
    ledger::LedgerEntry e;
    e.instrument = u"AL000001";
    e.kind = ledger::LedgerKind::Custody;
    e.party = u"Patrol 7";
    e.date = 20260901;
    e.enteredBy = u"anna";
    std::int64_t entry = 0;
    // The ledger entry adds a leaf after the third receipt, so this time the log's head differs
    // from the receipt's and both are sent.
    ASSERT_TRUE(local->AddLedgerEntry(e, {}, entry).Ok());
    PushResult second = PushOk(*local, "desk_a");
    EXPECT_EQ(second.treeHeadsAdded, 2) << "the third receipt and the log now";
    EXPECT_EQ(PushOk(*local, "desk_a").treeHeadsAdded, 0) << "nothing new: nothing sent";

    // Each head the server keeps with its proof from the one before: both
    // hold by the server's check and by the desk's own verifier.
    Raw analyst("analyst_1");
    // The left join keeps the first head, which has no earlier one to join. Sorting by size puts
    // the head a row should be proved from in the row before it.
    pq::Result rows = analyst.Run(
        "SELECT h.tree_size, h.root, h.proved_from, h.proof, p.root FROM quillet.tree_head h"
        " LEFT JOIN quillet.tree_head p ON p.archive_id = h.archive_id AND p.tree_size = h.proved_from"
        " ORDER BY h.tree_size");
    ASSERT_TRUE(rows.Ok()) << rows.Error();
    // Two heads from the first push, two from the second, none from the third.
    ASSERT_EQ(rows.Rows(), 4);
    archive::TreeHead now;
    ASSERT_TRUE(local->TreeHeadNow(now).Ok());
    EXPECT_EQ(static_cast<std::uint64_t>(rows.Int(rows.Rows() - 1, 0)), now.size);
    EXPECT_TRUE(rows.IsNull(0, 2)) << "the first head has nothing to be proved from";
    for (int row = 1; row < rows.Rows(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rows.Int(row, 2), rows.Int(row - 1, 0)) << "each proved from the one before";
        // The server's function is run again on the stored columns, so the proof kept in the row
        // is what gets tested, not merely that the insert went through.
        pq::Result again = analyst.Run(
            "SELECT quillet.merkle_consistent(h.proved_from, h.tree_size, p.root, h.root, h.proof)"
            " FROM quillet.tree_head h JOIN quillet.tree_head p ON p.archive_id = h.archive_id"
            " AND p.tree_size = h.proved_from WHERE h.tree_size = $1",
            {std::to_string(rows.Int(row, 0))});
        ASSERT_TRUE(again.Ok()) << again.Error();
        EXPECT_EQ(again.Text(0, 0), "t");
        archive::ConsistencyProof proof;
        // The desk makes its own proof from the file's log, and it is checked against the roots
        // the server holds. The stored proof plays no part, so the two checks do not lean on each
        // other.
        ASSERT_TRUE(local->ProveConsistency(static_cast<std::uint64_t>(rows.Int(row, 2)),
                                            static_cast<std::uint64_t>(rows.Int(row, 0)), proof)
                        .Ok());
        crypto::Sha256Digest root{}, from{};
        const auto rootBytes = rows.Bytes(row, 1), fromBytes = rows.Bytes(row, 4);
        crypto::DigestFromBytes(rootBytes, root);
        crypto::DigestFromBytes(fromBytes, from);
        EXPECT_TRUE(crypto::VerifyConsistency(proof.first, proof.second, from, root, proof.path));
    }
}

// A file rewritten after its push, its id kept: whatever proof its own log
// gives, the server refuses its heads; and the desk refuses to push it.
TEST_F(CentralTreeHeadTest, TheServerRefusesAHeadOfAFileRewrittenSinceItsPush) {
    Reset(0);
    TempFolder t;
    const auto file = t.path() / "desk.sqlite", rewritten = t.path() / "rewritten.sqlite";
    archive::ArchiveId id{};
    {
        auto local = OpenOrFail(file);
        Downloads(*local, {{1, 30}});
        ASSERT_TRUE(local->Id(id).Ok());
        PushOk(*local, "desk_a");
    }
    {
        auto r = OpenOrFail(rewritten);
        auto frames = MakeSampleFrames(40, "AL000001");
        // Index 12 lies among the 30 records already pushed, so the head the server holds covers
        // the changed byte. A change past the first 30 would only be a different way for the log
        // to grow, and no contradiction.
        frames[12][215] ^= 1;  // one officer's digit
        std::int64_t d = 0, added = 0;
        ASSERT_TRUE(r->BeginDownload(u"COM1", u"AL000001", d).Ok());
        ASSERT_TRUE(r->AddFrames(d, frames, added).Ok());
        ASSERT_TRUE(r->EndDownload(d, archive::DownloadEnd::Complete).Ok());
    }
    // With the pushed file's id the server takes the rewritten log for the same archive and
    // compares it with the head it holds.
    RunSql(rewritten, "UPDATE archive_identity SET id = X'" + archive::ArchiveIdText(id) + "'");
    auto forged = OpenOrFail(rewritten, archive::OpenMode::ReadOnly);
    ASSERT_TRUE(forged->Verify().intact) << "the rewritten file verifies alone";

    Raw desk("desk_a");
    pq::Result newest = desk.Run("SELECT tree_size, root FROM quillet.newest_tree_head($1)", {ByteaParam(id)});
    ASSERT_TRUE(newest.Ok() && newest.Rows() == 1) << newest.Error();
    const std::uint64_t held = static_cast<std::uint64_t>(newest.Int(0, 0));
    archive::TreeHead now;
    ASSERT_TRUE(forged->TreeHeadNow(now).Ok());
    archive::ConsistencyProof proof;
    // This proof is sound within the rewritten log, but it starts from that log's own root at the
    // held size, which is not the root the server holds.
    ASSERT_TRUE(forged->ProveConsistency(held, now.size, proof).Ok());
    const std::string station = std::to_string(desk.Number("SELECT id FROM quillet.station WHERE name = 'desk-a'"));
    // Heads are inserted directly, past the desk's own checks in Push(), so what refuses them is
    // the server.
    const char* insert =
        "INSERT INTO quillet.tree_head (station_id, archive_id, tree_size, root, proved_from, proof)"
        " VALUES ($1, $2, $3, $4, $5, $6::bytea[])";
    struct Case {
        const char* what;
        std::uint64_t size;
        crypto::Sha256Digest root;
        // Empty stands for a null proved_from, as with a head that claims no earlier one.
        std::string from;
        std::vector<crypto::Sha256Digest> path;
        const char* says;
    };
    crypto::Sha256Digest heldRoot{};
    const auto heldBytes = newest.Bytes(0, 1);
    crypto::DigestFromBytes(heldBytes, heldRoot);
    crypto::Sha256Digest other = heldRoot;
    other[0] ^= 1;
    // Each case breaks one rule, and the expected text tells which rule answered. The older head
    // borrows the present root, since its size is enough to have it refused.
    const Case cases[] = {
        {"the rewritten file's head with its own log's proof", now.size, now.root, std::to_string(held), proof.path,
         "is not consistent with the newest the central archive holds"},
        {"the same, said to start from another head", now.size, now.root, std::to_string(held - 1), proof.path,
         "is not consistent with the newest"},
        {"the same, without a proof", now.size, now.root, "", {}, "is not consistent with the newest"},
        {"another root for the size held", held, other, std::to_string(held), {},
         "is not the one the central archive holds of this archive"},
        {"an older head", held - 2, now.root, "", {}, "is older than the newest"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        pq::Result r = desk.Run(insert, {station, ByteaParam(id), std::to_string(k.size), ByteaParam(k.root),
                                         k.from.empty() ? pq::Param() : pq::Param(k.from), Hashes(k.path)});
        EXPECT_FALSE(r.Ok());
        EXPECT_NE(r.Error().find(k.says), std::string::npos) << r.Error();
    }
    // One download and nothing after it made one head. The count also shows that the refused
    // inserts left no row.
    EXPECT_EQ(desk.Number("SELECT count(*) FROM quillet.tree_head"), 1) << "the push's head (its receipt's), alone";

    // The desk's push of the rewritten file stops before it sends anything.
    auto central = ConnectOrFail("desk_a");
    PushResult r;
    const CentralStatus pushed = Push(*forged, *central, {}, {}, r);
    EXPECT_EQ(pushed.error, CentralError::Damaged) << pushed.message;
    EXPECT_EQ(r.sent, 0);
    CentralVerifyResult checked;
    // Ok() says that the comparison could be carried out; what it found is in the result, so a
    // contradicted file still gives Ok() here.
    ASSERT_TRUE(VerifyAgainstCentral(*forged, *central, {}, checked).Ok());
    EXPECT_FALSE(checked.Intact());
    ASSERT_TRUE(checked.firstTreeMissed);
    EXPECT_EQ(checked.treeHeads.size(), 1u);
}

// verify --central holds the server's ledger entries and details changes
// against the file: an entry taken off the file's end with its sequence
// mended passes the file's own verify, not this.
TEST_F(CentralTreeHeadTest, VerifyAgainstTheServerHoldsItsLedgerAndDetailsAgainstTheFile) {
    // Empty sql leaves the file as pushed, and empty says expects it to be intact: the control for
    // the two changed files.
    struct Case {
        const char* what;
        const char* sql;
        const char* says;
    };
    // SQLite keeps the highest id given out in sqlite_sequence. Left at 2 with one entry
    // remaining, it would betray the deletion, so the case sets it back to 1 and removes the
    // entry's leaf as well.
    const Case cases[] = {
        {"nothing", "", ""},
        {"the last ledger entry deleted, the sequence mended",
         "DELETE FROM log_leaf WHERE kind = 3 AND item = 2; DELETE FROM ledger_entry WHERE id = 2;"
         " UPDATE sqlite_sequence SET seq = 1 WHERE name = 'ledger_entry'",
         "which this file lacks: its ledger lost entries"},
        {"a details change's new value rewritten", "UPDATE subject_details_history SET new_value = 'Ewa' WHERE id = 1",
         "is not the one the server holds: its details history was changed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A cleared server and a new file for each case let ids start at 1 again, which the SQL
        // above counts on.
        Reset(0);
        TempFolder t;
        const auto file = t.path() / "desk.sqlite";
        {
            auto local = OpenOrFail(file);
            Downloads(*local, {{1, 10}});
            // Two entries, so that deleting the last still leaves one in the ledger.
            for (const char16_t* holder : {u"Patrol 1", u"Patrol 2"}) {
                ledger::LedgerEntry e;
                e.instrument = u"AL000001";
                e.kind = ledger::LedgerKind::Custody;
                e.party = holder;
                e.date = 20260901;
                e.enteredBy = u"anna";
                std::int64_t entry = 0;
                ASSERT_TRUE(local->AddLedgerEntry(e, {}, entry).Ok());
            }
            bool changed = false;
            // This save writes the details history row that the third case rewrites.
            ASSERT_TRUE(local->SaveDetails(3, test::SomeDetails(u"Jan"), u"anna", changed).Ok());
            PushOk(*local, "desk_a");
        }
        // The archive was closed at the end of the block above, so the change is made behind its
        // back, after the push.
        if (*k.sql) RunSql(file, k.sql);
        auto local = OpenOrFail(file, archive::OpenMode::ReadOnly);
        auto central = ConnectOrFail("analyst_1");
        CentralVerifyResult checked;
        ASSERT_TRUE(VerifyAgainstCentral(*local, *central, {}, checked).Ok());
        if (!*k.says) {
            EXPECT_EQ(checked.ledgerHeads.size(), 1u);
            EXPECT_GE(checked.detailsChecked, 1);
            EXPECT_TRUE(checked.contradictions.empty());
            EXPECT_TRUE(checked.Intact()) << checked.why;
            // The file's log reaches as many tree heads as the server holds of it; the next line
            // keeps 0 equal to 0 from passing.
            EXPECT_EQ(checked.treeReached, static_cast<std::int64_t>(checked.treeHeads.size()));
            EXPECT_FALSE(checked.treeHeads.empty());
            continue;
        }
        EXPECT_FALSE(checked.Intact());
        // One change to the file must give one contradiction, not a string of them.
        ASSERT_EQ(checked.contradictions.size(), 1u);
        EXPECT_NE(checked.contradictions[0].find(k.says), std::string::npos) << checked.contradictions[0];
        // The log's tree heads catch it too: the entry's leaf is gone, or the
        // change's committed bytes are not the file's any more.
        EXPECT_TRUE(checked.firstTreeMissed || !checked.local.intact);
    }
}

}  // namespace
}  // namespace quillet::central
