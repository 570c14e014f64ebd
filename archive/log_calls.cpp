// The Archive calls of the transparency log: tree heads, leaves and proofs
// (see archive.h and log.h).
#include "archive/archive.h"

#include "archive/archive_impl.h"

namespace quillet::archive {
namespace {

using crypto::Sha256Digest;

namespace sql {
constexpr const char* kHeads = "SELECT size, root, made_at, why FROM log_head ORDER BY size";
// TreeHeadAt takes made_at by its position, column 1, so a change to this column list must be
// matched there.
constexpr const char* kHeadAt = "SELECT root, made_at FROM log_head WHERE size = ?";
}  // namespace sql

// The refusal of a file without a log, or the failure of reading it.
ArchiveStatus NoLog(const Archive::Impl& m) {
    // Called when there is no leaf maker. The schema version tells the two causes apart: below 6
    // the file simply has no log yet, which is reported as Io, while from 6 on the secret ought to
    // be there and its absence is reported as Damaged.
    ArchiveStatus status = m.db.Failure(m.version < 6 ? ArchiveError::Io : ArchiveError::Damaged, 0, "read");
    status.message = m.version < 6 ? "The archive \"" + m.db.File().string() +
                                         "\" has no log yet: it was made by an earlier version and gets one when "
                                         "this version first writes to it."
                                   : "The archive \"" + m.db.File().string() +
                                         "\" cannot be read: its log's secret is missing or damaged (run archive "
                                         "verify).";
    return status;
}

// SQLITE_CORRUPT and SQLITE_NOTFOUND also stand for a log that disagrees with its rows, and the
// calls below pass SQLITE_CORRUPT themselves when a leaf is not the one asked for. Both become
// Damaged with advice to verify; other codes keep SQLite's own meaning.
ArchiveStatus LogFailure(const Archive::Impl& m, int rc) {
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND) {
        ArchiveStatus status = m.db.Failure(ArchiveError::Damaged, 0, "read");
        status.message = "The archive \"" + m.db.File().string() +
                         "\" cannot give its log: the log does not agree with the records it keeps (run archive "
                         "verify).";
        return status;
    }
    return m.db.FromSqlite(rc, "read");
}

// `what` continues the sentence after the file's name and carries no full stop, as in "holds 10
// leaves in its log, not 12".
ArchiveStatus NotThere(const Archive::Impl& m, std::string what) {
    ArchiveStatus status = m.db.Failure(ArchiveError::Io, 0, "read");
    status.message = "The archive \"" + m.db.File().string() + "\" " + std::move(what) + ".";
    return status;
}

}  // namespace

ArchiveStatus Archive::TreeHeadNow(TreeHead& out) {
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    // Spans both the size and the root read by TreeHeadAt, so the two describe the same state of
    // the log even if another connection adds leaves meanwhile.
    ReadTransaction read(m.db);
    std::uint64_t size = 0;
    if (int rc = LogStore(m.db, *m.leaves).Size(size); rc != SQLITE_OK) return LogFailure(m, rc);
    if (ArchiveStatus s = TreeHeadAt(size, out); !s.Ok()) return s;
    // Has to follow TreeHeadAt, which resets `out` and may fill in the time of a head kept at this
    // size; a head taken now carries the present time instead.
    out.at = TimeNow();
    return {};
}

// Works for any size the log has passed through, not only those with a kept head. A size of 0 is
// taken literally here, whereas the proof calls read it as the current size.
ArchiveStatus Archive::TreeHeadAt(std::uint64_t size, TreeHead& out) {
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    ReadTransaction read(m.db);
    out = {};
    if (ArchiveStatus s = Id(out.archiveId); !s.Ok()) return s;
    LogStore store(m.db, *m.leaves);
    std::uint64_t now = 0;
    if (int rc = store.Size(now); rc != SQLITE_OK) return LogFailure(m, rc);
    if (size > now)
        return NotThere(m, "holds " + std::to_string(now) + " leaves in its log, not " + std::to_string(size));
    if (int rc = store.RootAt(size, out.root); rc != SQLITE_OK) return LogFailure(m, rc);
    out.size = size;
    // Only supplies the time. When no head was kept at this size there is no row, `at` stays as
    // the reset left it, and the call still succeeds with the recomputed root.
    return m.db.EachRow(sql::kHeadAt, {static_cast<std::int64_t>(size)}, [&](const Statement& s) {
        out.at = s.Text(1);
        return false;
    });
}

ArchiveStatus Archive::KnownTreeHeads(std::vector<KnownTreeHead>& out) {
    out.clear();
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    ReadTransaction read(m.db);
    // The kept rows do not carry the archive id, so it is read once and copied into each head.
    ArchiveId id{};
    if (ArchiveStatus s = Id(id); !s.Ok()) return s;
    return m.db.EachRow(sql::kHeads, {}, [&](const Statement& s) {
        KnownTreeHead k;
        k.head.archiveId = id;
        k.head.size = static_cast<std::uint64_t>(s.Int(0));
        crypto::DigestFromBytes(s.Blob(1), k.head.root);
        k.head.at = s.Text(2);
        k.why = s.Text(3);
        out.push_back(std::move(k));
        return true;
    });
}

ArchiveStatus Archive::LogLeafOf(LeafKind kind, std::int64_t item, LogLeaf& out) {
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    ReadTransaction read(m.db);
    LogStore store(m.db, *m.leaves);
    std::optional<std::uint64_t> index;
    if (int rc = store.IndexOf(kind, item, index); rc != SQLITE_OK) return LogFailure(m, rc);
    if (!index) return NotThere(m, std::string("holds no ") + LeafKindName(kind) + " " + std::to_string(item) + " in its log");
    if (int rc = store.LeafAt(*index, out); rc != SQLITE_OK) return LogFailure(m, rc);
    // The index and the leaf are found by separate lookups. If the leaf at that index turns out to
    // be another entry, the log contradicts itself and is reported as damaged rather than given
    // out under the wrong name.
    if (out.kind != kind || out.item != item) return LogFailure(m, SQLITE_CORRUPT);
    return {};
}

ArchiveStatus Archive::ProveInclusion(LeafKind kind, std::int64_t item, std::uint64_t treeSize, InclusionProof& out) {
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    ReadTransaction read(m.db);
    // Cleared before LogLeafOf, which writes straight into out.leaf; a later reset would lose the
    // leaf.
    out = {};
    if (ArchiveStatus s = LogLeafOf(kind, item, out.leaf); !s.Ok()) return s;
    LogStore store(m.db, *m.leaves);
    std::uint64_t now = 0;
    if (int rc = store.Size(now); rc != SQLITE_OK) return LogFailure(m, rc);
    // Replaced before the checks below, so that they, the path and the root all use the same
    // actual size.
    if (treeSize == 0) treeSize = now;
    if (treeSize > now)
        return NotThere(m, "holds " + std::to_string(now) + " leaves in its log, not " + std::to_string(treeSize));
    // Indexes count from 0, so a tree of 1042 leaves holds indexes 0 to 1041. A leaf at index 1042
    // is in the log but not in that tree, and no path to its root exists.
    if (out.leaf.index >= treeSize)
        return NotThere(m, std::string("took ") + LeafKindName(kind) + " " + std::to_string(item) +
                               " into its log after its first " + std::to_string(treeSize) + " leaves");
    out.treeSize = treeSize;
    if (int rc = store.Inclusion(out.leaf.index, treeSize, out.path); rc != SQLITE_OK) return LogFailure(m, rc);
    if (int rc = store.RootAt(treeSize, out.root); rc != SQLITE_OK) return LogFailure(m, rc);
    return {};
}

// Gives the same proofs as ProveInclusion, but computes the root once and makes leaves a tile at a
// time. Proofs come back in the order of `leaves`, repeated references included. One reference
// that cannot be proved fails the whole call, and `out` may then be partly filled, so use it only
// when the status is Ok.
ArchiveStatus Archive::ProveInclusions(std::span<const LeafRef> leaves, std::uint64_t treeSize,
                                       std::vector<InclusionProof>& out) {
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    ReadTransaction read(m.db);
    out.assign(leaves.size(), {});
    LogStore store(m.db, *m.leaves);
    std::uint64_t now = 0;
    if (int rc = store.Size(now); rc != SQLITE_OK) return LogFailure(m, rc);
    if (treeSize == 0) treeSize = now;
    if (treeSize > now)
        return NotThere(m, "holds " + std::to_string(now) + " leaves in its log, not " + std::to_string(treeSize));
    Sha256Digest root{};
    if (int rc = store.RootAt(treeSize, root); rc != SQLITE_OK) return LogFailure(m, rc);
    // Each leaf's index, then the leaves tile by tile.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;  // index, place in `leaves`
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        std::optional<std::uint64_t> index;
        if (int rc = store.IndexOf(leaves[i].kind, leaves[i].item, index); rc != SQLITE_OK) return LogFailure(m, rc);
        // A leaf missing from the log and one added after the first treeSize leaves get the same
        // refusal here.
        if (!index || *index >= treeSize)
            return NotThere(m, std::string("holds no ") + LeafKindName(leaves[i].kind) + " " +
                                   std::to_string(leaves[i].item) + " in the first " + std::to_string(treeSize) +
                                   " leaves of its log");
        order.emplace_back(*index, i);
    }
    // Brings leaves of one tile, and repeats of one leaf, next to each other, which the grouping
    // below depends on. The second member of each pair remembers where the proof belongs in `out`.
    std::sort(order.begin(), order.end());
    for (std::size_t from = 0; from < order.size();) {
        const std::uint64_t tile = order[from].first / kTileLeaves;
        std::size_t to = from;
        std::vector<std::uint64_t> wanted;
        // Collects each index of this tile once. With 256 leaves to a tile, sorted indexes 3, 300,
        // 300 and 511 give tile 0 with {3} and then tile 1 with {300, 511}.
        for (; to < order.size() && order[to].first / kTileLeaves == tile; ++to)
            if (wanted.empty() || wanted.back() != order[to].first) wanted.push_back(order[to].first);
        std::vector<LogLeaf> made;
        if (int rc = store.TileWithLeaves(tile, treeSize, wanted, made); rc != SQLITE_OK) return LogFailure(m, rc);
        // Both lists ascend, so `w` only moves forward, and it stays put for a repeated index:
        // both references to 300 get made[0], then 511 gets made[1]. The inner loop has no bound
        // of its own and relies on TileWithLeaves giving every wanted leaf.
        for (std::size_t k = from, w = 0; k < to; ++k) {
            while (made[w].index != order[k].first) ++w;
            InclusionProof& p = out[order[k].second];
            p.leaf = made[w];
            p.treeSize = treeSize;
            p.root = root;
            if (p.leaf.kind != leaves[order[k].second].kind || p.leaf.item != leaves[order[k].second].item)
                return LogFailure(m, SQLITE_CORRUPT);
            // Uses the same store that just made the tile, whose hashes it keeps, so the paths of
            // one tile's leaves need not recompute them.
            if (int rc = store.Inclusion(p.leaf.index, treeSize, p.path); rc != SQLITE_OK) return LogFailure(m, rc);
        }
        from = to;
    }
    return {};
}

// Shows that the log of `first` leaves is the beginning of the log of `second`. Only `second`
// reads 0 as the current size: in a log of 1042 leaves, 1000 and 0 give the proof from 1000 to
// 1042. Equal sizes are let through.
ArchiveStatus Archive::ProveConsistency(std::uint64_t first, std::uint64_t second, ConsistencyProof& out) {
    Impl& m = *m_impl;
    if (!m.leaves) return NoLog(m);
    ReadTransaction read(m.db);
    out = {};
    LogStore store(m.db, *m.leaves);
    std::uint64_t now = 0;
    if (int rc = store.Size(now); rc != SQLITE_OK) return LogFailure(m, rc);
    if (second == 0) second = now;
    if (second > now)
        return NotThere(m, "holds " + std::to_string(now) + " leaves in its log, not " + std::to_string(second));
    // Compared after 0 has been replaced; before that, any `first` above 0 would look longer than
    // a `second` left at 0 and be refused.
    if (first > second)
        return NotThere(m, "cannot prove a log of " + std::to_string(first) + " leaves consistent with a shorter one of " +
                               std::to_string(second));
    out.first = first;
    out.second = second;
    if (int rc = store.Consistency(first, second, out.path); rc != SQLITE_OK) return LogFailure(m, rc);
    if (int rc = store.RootAt(first, out.firstRoot); rc != SQLITE_OK) return LogFailure(m, rc);
    if (int rc = store.RootAt(second, out.secondRoot); rc != SQLITE_OK) return LogFailure(m, rc);
    return {};
}

}  // namespace quillet::archive
