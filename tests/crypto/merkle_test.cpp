// RFC 9162's Merkle tree (crypto/merkle.h) and HMAC-SHA256 (crypto/hmac.h)
// against answers computed apart from them: merkle_known_answers.py writes
// the tree hash, PATH and PROOF of trees of 0 to 8 entries straight from the
// RFC's definitions, and HMACs with Python's hmac module. Then the
// verifiers: every proof of those trees holds, and every change of a proof,
// an index, a size or a root is refused; on a tree of a thousand entries
// every proof the prover gives holds with the verifier.
#include "crypto/hmac.h"
#include "crypto/merkle.h"
#include "crypto/sha256_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillet::crypto {
namespace {

// One row of the known answers. In kInclusion, m is an entry's index in a tree of n entries; in
// kConsistency, m is the size of the earlier tree and n that of the later one.
struct KnownPath {
    std::uint64_t m, n;
    const char* hashes;  // hex, separated by blanks
};
struct KnownMac {
    const char* key;
    const char* message;
    const char* mac;
};
#include "merkle_known_answers.inc"

// This is both the number of known entries and the size of the largest tree. kRoots is indexed by
// tree size from 0 to kTrees inclusive, so it needs one element more than kEntries.
constexpr std::size_t kTrees = std::size(kEntries);

// Reads two digits at a time, so "00ff" becomes the bytes 0 and 255. Empty text gives no bytes, an
// odd last digit is dropped, and a pair that does not start with a hex digit makes std::stoi
// throw.
std::vector<std::uint8_t> HexBytes(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// EXPECT_TRUE records a failure but does not stop, so after bad hex the caller still gets a digest
// and the test runs on, already marked as failed.
Sha256Digest Digest(std::string_view hex) {
    Sha256Digest d{};
    EXPECT_TRUE(FromHex(hex, d)) << hex;
    return d;
}

// A hash is 64 hex digits and the blank after it makes the stride 65. Two hashes take 129
// characters: the loop reads at 0 and 65 and stops at 130. Empty text gives an empty path.
std::vector<Sha256Digest> Hashes(std::string_view text) {
    std::vector<Sha256Digest> out;
    for (std::size_t at = 0; at < text.size(); at += 65) out.push_back(Digest(text.substr(at, 64)));
    return out;
}

// Hashes the first n known entries, so n must not exceed kTrees.
std::vector<Sha256Digest> LeafHashes(std::size_t n) {
    std::vector<Sha256Digest> leaves;
    for (std::size_t i = 0; i < n; ++i) leaves.push_back(LeafHash(HexBytes(kEntries[i])));
    return leaves;
}

// The inverse of Hashes: a blank goes before each hash but the first, so the result can be
// compared with KnownPath::hashes as it stands.
std::string Text(const std::vector<Sha256Digest>& path) {
    std::string out;
    for (const Sha256Digest& d : path) out += (out.empty() ? "" : " ") + ToHex(d);
    return out;
}

TEST(MerkleTree, RootsOfTreesOfZeroToEightEntriesAreTheRfcs) {
    // Lives across the whole loop below, so each size is reached by adding one leaf to the state
    // left by the size before, while TreeHash starts afresh from all the leaves.
    MerkleFrontier grown;
    EXPECT_EQ(ToHex(grown.Root()), kRoots[0]);
    EXPECT_EQ(ToHex(EmptyTreeHash()), kRoots[0]);
    for (std::size_t n = 0; n <= kTrees; ++n) {
        const auto leaves = LeafHashes(n);
        EXPECT_EQ(ToHex(TreeHash(leaves)), kRoots[n]) << n << " entries";
        if (n > 0) grown.Append(leaves.back());
        EXPECT_EQ(grown.Size(), n);
        EXPECT_EQ(ToHex(grown.Root()), kRoots[n]) << n << " entries, grown one at a time";
    }
}

TEST(MerkleTree, InclusionProofsAreTheRfcsAndHold) {
    for (const KnownPath& k : kInclusion) {
        SCOPED_TRACE("entry " + std::to_string(k.m) + " of " + std::to_string(k.n));
        const auto leaves = LeafHashes(k.n);
        const auto path = InclusionPath(k.m, k.n, SubtreesOf(leaves));
        EXPECT_EQ(Text(path), k.hashes);
        const Sha256Digest root = Digest(kRoots[k.n]);
        EXPECT_TRUE(VerifyInclusion(k.m, k.n, leaves[k.m], path, root));
        // An assertion rather than an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(RootFromInclusion(k.m, k.n, leaves[k.m], path).has_value());
        EXPECT_EQ(*RootFromInclusion(k.m, k.n, leaves[k.m], path), root);
    }
}

TEST(MerkleTree, EveryChangeOfAnInclusionProofIsRefused) {
    for (const KnownPath& k : kInclusion) {
        SCOPED_TRACE("entry " + std::to_string(k.m) + " of " + std::to_string(k.n));
        const auto leaves = LeafHashes(k.n);
        // Taken from the known answers and not from InclusionPath, so an error in the prover
        // cannot hide one in the verifier.
        const auto path = Hashes(k.hashes);
        const Sha256Digest root = Digest(kRoots[k.n]);
        // Runs two past the last index, so for n = 3 it also tries 3 and 4, which name no entry of
        // the tree.
        for (std::uint64_t other = 0; other < k.n + 2; ++other)
            if (other != k.m) {
                EXPECT_FALSE(VerifyInclusion(other, k.n, leaves[k.m], path, root)) << "as entry " << other;
            }
        // The size is bound by the root: a path shaped alike in another
        // size leads to this root, never to that size's own.
        for (std::uint64_t size = k.m + 1; size <= kTrees; ++size)
            if (size != k.n) {
                EXPECT_FALSE(VerifyInclusion(k.m, size, leaves[k.m], path, Digest(kRoots[size]))) << "in size " << size;
            }
        // Equal entries have equal leaf hashes, and swapping one for the other would change
        // nothing in the call, so such pairs are passed over.
        for (std::size_t other = 0; other < k.n; ++other)
            if (other != k.m && leaves[other] != leaves[k.m]) {
                EXPECT_FALSE(VerifyInclusion(k.m, k.n, leaves[other], path, root)) << "with leaf " << other;
            }
        for (std::size_t i = 0; i < path.size(); ++i) {
            auto changed = path;
            changed[i][31] ^= 0x01;
            EXPECT_FALSE(VerifyInclusion(k.m, k.n, leaves[k.m], changed, root)) << "hash " << i << " changed";
            auto shorter = path;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
            EXPECT_FALSE(VerifyInclusion(k.m, k.n, leaves[k.m], shorter, root)) << "hash " << i << " left out";
        }
        // For a tree of one entry the path is empty and the loop above does nothing; a surplus
        // hash is then the only change of the path that is tried.
        auto longer = path;
        longer.push_back(root);
        EXPECT_FALSE(VerifyInclusion(k.m, k.n, leaves[k.m], longer, root));
        auto wrongRoot = root;
        wrongRoot[0] ^= 0x80;
        EXPECT_FALSE(VerifyInclusion(k.m, k.n, leaves[k.m], path, wrongRoot));
    }
    // Index 3 lies just past a tree of 3 entries and yields an empty path. An empty tree has no
    // entry to prove, so the next line expects no root at all.
    EXPECT_TRUE(InclusionPath(3, 3, SubtreesOf(LeafHashes(3))).empty());
    EXPECT_FALSE(RootFromInclusion(0, 0, LeafHash({}), {}).has_value());
}

TEST(MerkleTree, ConsistencyProofsAreTheRfcsAndHold) {
    for (const KnownPath& k : kConsistency) {
        SCOPED_TRACE("from " + std::to_string(k.m) + " to " + std::to_string(k.n));
        const auto leaves = LeafHashes(k.n);
        const auto path = ConsistencyPath(k.m, k.n, SubtreesOf(leaves));
        EXPECT_EQ(Text(path), k.hashes);
        EXPECT_TRUE(VerifyConsistency(k.m, k.n, Digest(kRoots[k.m]), Digest(kRoots[k.n]), path));
    }
}

TEST(MerkleTree, EveryChangeOfAConsistencyProofIsRefused) {
    for (const KnownPath& k : kConsistency) {
        SCOPED_TRACE("from " + std::to_string(k.m) + " to " + std::to_string(k.n));
        const auto path = Hashes(k.hashes);
        const Sha256Digest first = Digest(kRoots[k.m]), second = Digest(kRoots[k.n]);
        // Sizes are bound by their roots, as for inclusion.
        for (std::uint64_t m = 0; m <= kTrees; ++m)
            for (std::uint64_t n = 0; n <= kTrees; ++n)
                if (m != k.m || n != k.n) {
                    // The pairs include m = 0, m = n and m > n. An empty proof would hold for 0 to
                    // n and for n to n, as the next test shows, so this expectation relies on
                    // every known consistency path having at least one hash.
                    EXPECT_FALSE(VerifyConsistency(m, n, Digest(kRoots[m]), Digest(kRoots[n]), path))
                        << "as " << m << " to " << n;
                }
        EXPECT_FALSE(VerifyConsistency(k.m, k.n, second, first, path)) << "roots swapped";
        // Here both sizes stay right and one root at a time is replaced by that of another size,
        // which shows that each of the two roots is checked by itself.
        for (std::size_t other = 1; other <= kTrees; ++other) {
            if (other != k.m) {
                EXPECT_FALSE(VerifyConsistency(k.m, k.n, Digest(kRoots[other]), second, path));
            }
            if (other != k.n) {
                EXPECT_FALSE(VerifyConsistency(k.m, k.n, first, Digest(kRoots[other]), path));
            }
        }
        for (std::size_t i = 0; i < path.size(); ++i) {
            auto changed = path;
            changed[i][0] ^= 0x01;
            EXPECT_FALSE(VerifyConsistency(k.m, k.n, first, second, changed)) << "hash " << i << " changed";
            auto shorter = path;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
            EXPECT_FALSE(VerifyConsistency(k.m, k.n, first, second, shorter)) << "hash " << i << " left out";
        }
        auto longer = path;
        longer.push_back(second);
        EXPECT_FALSE(VerifyConsistency(k.m, k.n, first, second, longer));
    }
}

TEST(MerkleTree, ConsistencyOfEqualAndEmptyTrees) {
    const auto leaves = LeafHashes(kTrees);
    for (std::size_t n = 0; n <= kTrees; ++n) {
        const Sha256Digest root = Digest(kRoots[n]);
        // The leaves of the largest tree serve for every n, since a tree of n entries is built on
        // the first n of them.
        EXPECT_TRUE(ConsistencyPath(n, n, SubtreesOf(leaves)).empty());
        EXPECT_TRUE(VerifyConsistency(n, n, root, root, {})) << n;
        EXPECT_TRUE(VerifyConsistency(0, n, EmptyTreeHash(), root, {})) << n;
        // The cases below look at size n - 1, which does not exist for n = 0. At n = 1 the smaller
        // tree is the empty one.
        if (n > 0) {
            EXPECT_FALSE(VerifyConsistency(n, n, root, Digest(kRoots[n - 1]), {})) << n;
            EXPECT_FALSE(VerifyConsistency(0, n, root, root, {})) << "the empty tree has one root";
            EXPECT_FALSE(VerifyConsistency(n, n - 1, root, Digest(kRoots[n - 1]), {})) << "a tree never shrinks";
            EXPECT_FALSE(VerifyConsistency(n, n, root, root, {{root}})) << "a proof between equal trees is empty";
        }
    }
}

// Beyond 8 entries the split points reach every power of two: the prover's
// proofs of a larger tree all hold with the verifier, and with the tree's
// own root, also when each proof's subtrees come through the frontier's
// completed subtrees rather than the leaves.
TEST(MerkleTree, ProofsOfAThousandEntryTreeHold) {
    std::vector<Sha256Digest> leaves;
    MerkleFrontier frontier;
    // Heights 0 to 10. The largest full subtree in 1000 entries has 512 leaves, height 9, so the
    // last level stays empty.
    std::vector<std::vector<Sha256Digest>> levels(11);  // completed subtrees by height, by index
    // Starts with the empty tree's root so that roots[n] is the root after n entries, without an
    // offset.
    std::vector<Sha256Digest> roots{EmptyTreeHash()};
    for (int i = 0; i < 1000; ++i) {
        const std::string entry = "entry " + std::to_string(i);
        // The leaf must be stored before Append runs, because the callback recomputes subtrees
        // from leaves and the newest leaf is part of them.
        leaves.push_back(LeafHash({reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()}));
        frontier.Append(leaves.back(), [&](unsigned height, std::uint64_t index, const Sha256Digest& root) {
            // Returns from the callback only, not from the test, but that is enough to keep the
            // indexing below in range.
            ASSERT_LT(height, levels.size());
            EXPECT_EQ(index, levels[height].size()) << "subtrees complete in order";
            levels[height].push_back(root);
            const std::uint64_t size = std::uint64_t{1} << height;
            // The index counts subtrees of the same height, so height 2, index 3 covers the leaves
            // from 3 * 4 = 12 to 15.
            EXPECT_EQ(root, TreeHash(std::span(leaves).subspan(index * size, size)));
        });
        roots.push_back(frontier.Root());
    }
    // 1000 / 512 gives one full subtree of height 9, and 1000 / 8 gives 125 of height 3.
    EXPECT_EQ(levels[9].size(), 1u);
    EXPECT_EQ(levels[3].size(), 125u);
    // Sizes just below, at and just above powers of two, where the shape of the tree changes most.
    for (std::uint64_t n : {1u, 2u, 3u, 255u, 256u, 257u, 511u, 512u, 513u, 999u, 1000u}) {
        const auto prefix = std::span(leaves).first(n);
        EXPECT_EQ(roots[n], TreeHash(prefix)) << n;
        // Small trees are tried at every index, larger ones in steps of 37 to save time. In the
        // tree of 1000 the steps end at 27 * 37 = 999, its last entry.
        for (std::uint64_t m = 0; m < n; m += (n > 64 ? 37 : 1))
            EXPECT_TRUE(VerifyInclusion(m, n, leaves[m], InclusionPath(m, n, SubtreesOf(prefix)), roots[n]))
                << m << " in " << n;
        for (std::uint64_t m = 1; m < n; m += (n > 64 ? 29 : 1)) {
            const auto path = ConsistencyPath(m, n, SubtreesOf(prefix));
            EXPECT_TRUE(VerifyConsistency(m, n, roots[m], roots[n], path)) << m << " to " << n;
            // The root one size later must not pass for that of size m. Since m < n, the index m +
            // 1 is at most n.
            EXPECT_FALSE(VerifyConsistency(m, n, roots[m + 1], roots[n], path)) << m << " to " << n;
        }
    }
}

TEST(MerkleTree, FrontierTakesWholeSubtreesOnlyWhereTheyAlign) {
    const auto leaves = LeafHashes(kTrees);
    MerkleFrontier byPieces;
    // The first argument is a height: 2 stands for 4 leaves, and the frontier goes from size 0 to
    // 4. A subtree fits only where the current size is a multiple of its own.
    EXPECT_TRUE(byPieces.AppendSubtree(2, TreeHash(std::span(leaves).first(4))));
    EXPECT_FALSE(byPieces.AppendSubtree(3, leaves[4])) << "8 entries cannot start at entry 4";
    EXPECT_TRUE(byPieces.AppendSubtree(1, TreeHash(std::span(leaves).subspan(4, 2))));
    // A refused call must leave the frontier as it was; otherwise the roots checked below would
    // not match.
    EXPECT_FALSE(byPieces.AppendSubtree(2, leaves[6])) << "size 6 is no multiple of 4";
    byPieces.Append(leaves[6]);
    EXPECT_EQ(ToHex(byPieces.Root()), kRoots[7]);
    // 7 = 4 + 2 + 1, one peak for each full subtree.
    EXPECT_EQ(byPieces.Peaks().size(), 3u);
    byPieces.Append(leaves[7]);
    EXPECT_EQ(ToHex(byPieces.Root()), kRoots[8]);
    // The eighth leaf joins the peak of 1 to make 2, then 4, then 8, so a single peak of height 3
    // is left. The size is asserted first because front() needs an element.
    ASSERT_EQ(byPieces.Peaks().size(), 1u);
    EXPECT_EQ(byPieces.Peaks().front().first, 3u);
}

TEST(HmacSha256, MatchesPythonsHmacForKeysShortAndLongerThanABlock) {
    for (const KnownMac& k : kMacs) {
        const HmacSha256 mac(HexBytes(k.key));
        const auto message = HexBytes(k.message);
        EXPECT_EQ(ToHex(mac.Mac(message)), k.mac) << "key " << k.key << " message " << k.message;
        // In two pieces, and again from the same key: the key's states are reused.
        const std::size_t cut = message.size() / 3;
        // The cut is at a third of the length, so a message of fewer than 3 bytes gives an empty
        // first piece and has to yield the same MAC.
        const std::span<const std::uint8_t> parts[] = {std::span(message).first(cut), std::span(message).subspan(cut)};
        EXPECT_EQ(ToHex(mac.Mac(std::span<const std::span<const std::uint8_t>>(parts))), k.mac);
    }
    // RFC 4231's first test case, as published.
    const std::vector<std::uint8_t> key(20, 0x0b);
    // A string_view leaves out the terminating null, so exactly 8 bytes are authenticated.
    const std::string_view message = "Hi There";
    EXPECT_EQ(ToHex(HmacSha256(key).Mac({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()})),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(Sha256Stream, ACopiedStateGoesOnAsTheWholeMessageWould) {
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const auto bytes = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // Cuts run from 0 to 55 in a text of 56 bytes, all inside the first 64-byte block, so the copy
    // has to carry over the bytes still waiting for a full block. Cut 0 copies a fresh stream.
    for (std::size_t cut = 0; cut <= text.size(); cut += 5) {
        Sha256Stream start;
        start.Update(bytes(std::string_view(text).substr(0, cut)));
        Sha256Stream copy = start;
        copy.Update(bytes(std::string_view(text).substr(cut)));
        EXPECT_EQ(ToHex(copy.Finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << cut;
        Sha256Stream assigned;
        // Covers assignment where the copy above covers construction. It comes after the copy was
        // fed and finished, so the digest of the first part alone also shows that this left start
        // untouched.
        assigned = start;
        EXPECT_EQ(assigned.Finish(), Sha256(bytes(std::string_view(text).substr(0, cut)))) << cut;
        EXPECT_EQ(ToHex(assigned.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
            << "a finished stream starts over empty";
    }
}

}  // namespace
}  // namespace quillet::crypto
