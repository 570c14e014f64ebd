// merkle.h - the Merkle tree of RFC 9162 (Certificate Transparency 2.0):
// its tree hash, inclusion and consistency proofs, and their
// verification, exactly as the RFC defines them, over SHA-256.
//
// For an ordered list of n entries D[n] = d(0) ... d(n-1), with || for
// concatenation and k the largest power of two below n (n > 1):
//   MTH({})     = SHA-256()                                  EmptyTreeHash
//   MTH({d})    = SHA-256(0x00 || d)                         LeafHash
//   MTH(D[n])   = SHA-256(0x01 || MTH(D[0:k]) || MTH(D[k:n])) NodeHash
// The two prefixes keep a leaf from ever hashing like an inner node.
//
// An inclusion proof of entry m in a tree of n entries is PATH(m, D[n]): the
// hashes of the subtrees beside the way from the leaf up to the root, the
// leaf's neighbour first. A consistency proof from a tree of m entries to
// one of n (0 < m < n) is PROOF(m, D[n]): the fewest subtree hashes from
// which both roots can be computed, which exist only when the first m
// entries of the larger tree are the smaller tree. The verifiers are the
// RFC's algorithms (sections 2.1.3.2 and 2.1.4.2); they take nothing from
// the prover but the path.
//
// Edge cases the RFC leaves to its users, settled here once: a consistency
// proof between trees of the same size is empty and holds when the roots
// are equal; from the empty tree (m = 0) it is empty and holds when the
// first root is EmptyTreeHash (every tree extends the empty one); m > n
// never holds. An index at or past the tree's size has no inclusion proof.
//
// A proof reads the tree through SubtreeHash, so a log stored in pieces
// (archive/log.h keeps the root of every 256 leaves) computes only the
// subtrees the proof names. MerkleFrontier grows a tree a leaf at a time and
// gives its root at every size: what an appending writer keeps and what a
// verifier walking every leaf needs. Pure functions over SHA-256 (sha256.h);
// nothing here touches a file.
#pragma once

#include "crypto/sha256.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quillet::crypto {

inline constexpr std::uint8_t kMerkleLeafPrefix = 0x00;
inline constexpr std::uint8_t kMerkleNodePrefix = 0x01;

// SHA-256(0x00 || entry).
Sha256Digest LeafHash(std::span<const std::uint8_t> entry);
// SHA-256(0x01 || left || right).
Sha256Digest NodeHash(const Sha256Digest& left, const Sha256Digest& right);
// The hash of the empty tree: SHA-256 of no bytes.
Sha256Digest EmptyTreeHash();
// The largest power of two smaller than n (n at least 2); 0 for n < 2.
std::uint64_t SplitPoint(std::uint64_t n);

// MTH(D[begin:end]) of the tree a proof is taken from, for the ranges the
// definitions ask for (begin < end, end at most the tree's size).
using SubtreeHash = std::function<Sha256Digest(std::uint64_t begin, std::uint64_t end)>;

// PATH(index, D[size]); empty for a tree of one entry. The caller keeps
// index < size (nothing is proved otherwise: an empty path comes back).
std::vector<Sha256Digest> InclusionPath(std::uint64_t index, std::uint64_t size, const SubtreeHash& mth);
// PROOF(first, D[second]); empty when first is 0 or first equals second, or
// first > second.
std::vector<Sha256Digest> ConsistencyPath(std::uint64_t first, std::uint64_t second, const SubtreeHash& mth);

// MTH over leaf hashes held in memory, and a SubtreeHash over them (it
// refers to `leafHashes`, which must outlive it).
Sha256Digest TreeHash(std::span<const Sha256Digest> leafHashes);
SubtreeHash SubtreesOf(std::span<const Sha256Digest> leafHashes);

// RFC 9162 2.1.3.2: whether `path` proves that the leaf hashed `leafHash` is
// entry `index` of the tree of `size` entries whose root is `root`.
bool VerifyInclusion(std::uint64_t index, std::uint64_t size, const Sha256Digest& leafHash,
                     std::span<const Sha256Digest> path, const Sha256Digest& root);
// The root `path` leads to from the leaf, or none when the path cannot be
// one of a tree of that size (too long, too short, index past the end):
// what a checker prints when the roots differ.
std::optional<Sha256Digest> RootFromInclusion(std::uint64_t index, std::uint64_t size, const Sha256Digest& leafHash,
                                              std::span<const Sha256Digest> path);
// RFC 9162 2.1.4.2 (with the edge cases above): whether `path` proves that
// the tree of `first` entries with root `firstRoot` is the start of the
// tree of `second` entries with root `secondRoot`.
bool VerifyConsistency(std::uint64_t first, std::uint64_t second, const Sha256Digest& firstRoot,
                       const Sha256Digest& secondRoot, std::span<const Sha256Digest> path);

// A tree grown one entry at a time from the empty tree: the roots of the
// perfect subtrees its size splits into (one per binary digit of the size,
// the largest first), which is all it takes to give the tree hash.
class MerkleFrontier {
public:
    // Told of every perfect subtree an append completes, of 2^height
    // entries (height at least 1) starting at entry index << height.
    using Completed = std::function<void(unsigned height, std::uint64_t index, const Sha256Digest& root)>;

    // Adds one entry by its leaf hash.
    void Append(const Sha256Digest& leafHash, const Completed& completed = {});
    // Adds 2^height entries at once by the root of their subtree; the size
    // must be a multiple of 2^height (false, and nothing added, otherwise).
    bool AppendSubtree(unsigned height, const Sha256Digest& root, const Completed& completed = {});

    std::uint64_t Size() const { return m_size; }
    // MTH of the entries so far (EmptyTreeHash when none).
    Sha256Digest Root() const;
    // The perfect subtrees, largest first: (height, root).
    const std::vector<std::pair<unsigned, Sha256Digest>>& Peaks() const { return m_peaks; }

private:
    void Merge(const Completed& completed);

    std::uint64_t m_size = 0;
    std::vector<std::pair<unsigned, Sha256Digest>> m_peaks;
};

}  // namespace quillet::crypto
