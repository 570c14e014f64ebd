// RFC 9162's Merkle tree hash, proofs and their verification: see merkle.h.
#include "crypto/merkle.h"

#include "crypto/sha256_stream.h"

#include <bit>

namespace quillet::crypto {
namespace {

using Path = std::vector<Sha256Digest>;

// PATH(m, D[begin:end]), appended to `out` from the leaf up.
void PathOf(std::uint64_t m, std::uint64_t begin, std::uint64_t end, const SubtreeHash& mth, Path& out) {
    // `m` counts from `begin`, not from the tree's start. Recursing before appending puts the
    // sibling nearest the leaf first, the order RootFromInclusion reads. For entry 2 of 7 the path
    // is the hashes of [3,4), [0,2) and [4,7).
    const std::uint64_t n = end - begin;
    if (n <= 1) return;
    const std::uint64_t k = SplitPoint(n);
    if (m < k) {
        PathOf(m, begin, begin + k, mth, out);
        out.push_back(mth(begin + k, end));
    } else {
        PathOf(m - k, begin + k, end, mth, out);
        out.push_back(mth(begin, begin + k));
    }
}

// SUBPROOF(m, D[begin:end], whole): `whole` says the m entries are the
// complete old tree, whose root the verifier holds already.
void SubproofOf(std::uint64_t m, std::uint64_t begin, std::uint64_t end, bool whole, const SubtreeHash& mth,
                Path& out) {
    const std::uint64_t n = end - begin;
    if (m == n) {
        // The verifier already has the complete old tree's root, so that hash is left out of the
        // proof; any other subtree must be supplied.
        if (!whole) out.push_back(mth(begin, end));
        return;
    }
    const std::uint64_t k = SplitPoint(n);
    // `m` is a number of entries here, not an index, so m == k means that the old entries fill the
    // left part exactly and the descent stays on the left. For 3 entries growing to 7 the proof is
    // [2,3), [3,4), [0,2), [4,7).
    if (m <= k) {
        SubproofOf(m, begin, begin + k, whole, mth, out);
        out.push_back(mth(begin + k, end));
    } else {
        SubproofOf(m - k, begin + k, end, false, mth, out);
        out.push_back(mth(begin, begin + k));
    }
}

// Takes leaves that are hashed already, so a single one is its own root. From two leaves on both
// parts are non-empty, which ends the recursion.
Sha256Digest TreeHashOf(std::span<const Sha256Digest> leaves) {
    if (leaves.empty()) return EmptyTreeHash();
    if (leaves.size() == 1) return leaves.front();
    const std::uint64_t k = SplitPoint(leaves.size());
    return NodeHash(TreeHashOf(leaves.first(k)), TreeHashOf(leaves.subspan(k)));
}

// Shifts both right until fn's lowest bit is set or fn is 0.
void ShiftWhileEven(std::uint64_t& fn, std::uint64_t& sn) {
    // Zero would stay even for ever, hence the first condition.
    while (fn != 0 && (fn & 1) == 0) {
        fn >>= 1;
        sn >>= 1;
    }
}

}  // namespace

// Through a stream rather than Sha256(): a log hashes a node per entry, and
// the stream's state costs no context of the library's each time.
Sha256Digest LeafHash(std::span<const std::uint8_t> entry) {
    // The prefix keeps leaf and node inputs apart, so that an entry made of two digests does not
    // hash like the node above them.
    Sha256Stream s;
    s.Update(kMerkleLeafPrefix);
    s.Update(entry);
    return s.Finish();
}

Sha256Digest NodeHash(const Sha256Digest& left, const Sha256Digest& right) {
    Sha256Stream s;
    s.Update(kMerkleNodePrefix);
    s.Update(left);
    s.Update(right);
    return s.Finish();
}

Sha256Digest EmptyTreeHash() { return Sha256(std::span<const std::uint8_t>()); }

// The largest power of two strictly below n: 5, 7 and 8 all give 4. Taking n - 1 is what keeps 8
// from giving 8.
std::uint64_t SplitPoint(std::uint64_t n) { return n < 2 ? 0 : std::bit_floor(n - 1); }

std::vector<Sha256Digest> InclusionPath(std::uint64_t index, std::uint64_t size, const SubtreeHash& mth) {
    Path out;
    // An index outside the tree gives an empty path, but so does the only entry of a tree of one.
    if (index < size) PathOf(index, 0, size, mth, out);
    return out;
}

std::vector<Sha256Digest> ConsistencyPath(std::uint64_t first, std::uint64_t second, const SubtreeHash& mth) {
    Path out;
    // Equal sizes and an empty old tree need no proof, and VerifyConsistency expects an empty path
    // for them.
    if (first > 0 && first < second) SubproofOf(first, 0, second, true, mth, out);
    return out;
}

Sha256Digest TreeHash(std::span<const Sha256Digest> leafHashes) { return TreeHashOf(leafHashes); }

SubtreeHash SubtreesOf(std::span<const Sha256Digest> leafHashes) {
    // The function holds a view of the leaf hashes, not a copy, so they must outlive it. Each call
    // computes its subtree anew.
    return [leafHashes](std::uint64_t begin, std::uint64_t end) {
        return TreeHashOf(leafHashes.subspan(begin, end - begin));
    };
}

std::optional<Sha256Digest> RootFromInclusion(std::uint64_t index, std::uint64_t size, const Sha256Digest& leafHash,
                                              std::span<const Sha256Digest> path) {
    // Also turns away a tree of size 0, so the subtraction below cannot wrap.
    if (index >= size) return std::nullopt;
    // `fn` is the position of the current node in its level and `sn` that of the level's last
    // node.
    std::uint64_t fn = index, sn = size - 1;
    Sha256Digest r = leafHash;
    for (const Sha256Digest& p : path) {
        if (sn == 0) return std::nullopt;
        // A right child has its sibling on the left. So has a last node at an even position, after
        // rising unpaired through the levels that ShiftWhileEven skips: for entry 6 of 7, fn and
        // sn go from 6 to 3, and then to 1 for the next step.
        if ((fn & 1) != 0 || fn == sn) {
            r = NodeHash(p, r);
            if ((fn & 1) == 0) ShiftWhileEven(fn, sn);
        } else {
            r = NodeHash(r, p);
        }
        fn >>= 1;
        sn >>= 1;
    }
    // The path ended before the root was reached.
    if (sn != 0) return std::nullopt;
    return r;
}

bool VerifyInclusion(std::uint64_t index, std::uint64_t size, const Sha256Digest& leafHash,
                     std::span<const Sha256Digest> path, const Sha256Digest& root) {
    const auto computed = RootFromInclusion(index, size, leafHash, path);
    return computed && *computed == root;
}

bool VerifyConsistency(std::uint64_t first, std::uint64_t second, const Sha256Digest& firstRoot,
                       const Sha256Digest& secondRoot, std::span<const Sha256Digest> path) {
    if (first > second) return false;
    if (first == second) return path.empty() && firstRoot == secondRoot;
    if (first == 0) return path.empty() && firstRoot == EmptyTreeHash();
    if (path.empty()) return false;
    // A first tree of a power of two entries is a subtree of the second:
    // its root is the proof's unstated first element.
    const bool firstIsPerfect = std::has_single_bit(first);
    // With an old size that is no power of two, the first element is used up as the starting hash,
    // so the loop begins at the second.
    std::size_t next = firstIsPerfect ? 0 : 1;
    const Sha256Digest& start = firstIsPerfect ? firstRoot : path.front();
    std::uint64_t fn = first - 1, sn = second - 1;
    // Skips the levels below the starting subtree: for 4 entries growing to 7, fn goes from 3 to 0
    // and sn from 6 to 1.
    while ((fn & 1) != 0) {
        fn >>= 1;
        sn >>= 1;
    }
    // One pass rebuilds both roots. Left siblings belong to both trees and go into both hashes;
    // right siblings are new entries and go into `sr` only.
    Sha256Digest fr = start, sr = start;
    for (; next < path.size(); ++next) {
        const Sha256Digest& c = path[next];
        if (sn == 0) return false;
        if ((fn & 1) != 0 || fn == sn) {
            fr = NodeHash(c, fr);
            sr = NodeHash(c, sr);
            if ((fn & 1) == 0) ShiftWhileEven(fn, sn);
        } else {
            sr = NodeHash(sr, c);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return sn == 0 && fr == firstRoot && sr == secondRoot;
}

void MerkleFrontier::Append(const Sha256Digest& leafHash, const Completed& completed) {
    AppendSubtree(0, leafHash, completed);
}

bool MerkleFrontier::AppendSubtree(unsigned height, const Sha256Digest& root, const Completed& completed) {
    // A subtree of 2^height leaves fits only where the size is a multiple of that: at size 4,
    // height 2 is accepted and height 3 refused. A refusal changes nothing.
    if (height >= 63 || (m_size & ((std::uint64_t{1} << height) - 1)) != 0) return false;
    m_peaks.emplace_back(height, root);
    m_size += std::uint64_t{1} << height;
    Merge(completed);
    return true;
}

void MerkleFrontier::Merge(const Completed& completed) {
    // Two neighbouring peaks of equal height become one a level higher, so heights strictly fall
    // from front to back, like the one bits of the size: 7 leaves leave heights 2, 1, 0.
    while (m_peaks.size() >= 2 && m_peaks[m_peaks.size() - 2].first == m_peaks.back().first) {
        const unsigned height = m_peaks.back().first + 1;
        const Sha256Digest merged = NodeHash(m_peaks[m_peaks.size() - 2].second, m_peaks.back().second);
        m_peaks.pop_back();
        m_peaks.back() = {height, merged};
        // The size already includes the new leaves, so the node just finished is the last whole
        // one at its height: the eighth leaf reports index 3 at height 1, 1 at height 2 and 0 at
        // height 3.
        if (completed) completed(height, (m_size >> height) - 1, merged);
    }
}

Sha256Digest MerkleFrontier::Root() const {
    if (m_peaks.empty()) return EmptyTreeHash();
    Sha256Digest r = m_peaks.back().second;
    // Folds from the smallest peak leftwards, which gives the same nesting as splitting at
    // SplitPoint: for 7 leaves, the peak of 4 is joined with the node over the peaks of 2 and 1.
    for (std::size_t i = m_peaks.size() - 1; i-- > 0;) r = NodeHash(m_peaks[i].second, r);
    return r;
}

}  // namespace quillet::crypto
