// proofs.h - what a disclosure package proves of the archive's log
// (archive/log.h): the leaves it carries, the fields of each it opens, every
// leaf's inclusion proof to the package's tree head, and a consistency proof
// from every earlier tree head the archive knows (each download's receipt,
// the upgrade's, the central archive's checkpoints) to it. proofs.json holds
// them; the package's checker (verify_chain.py) recomputes every leaf from
// the fields opened and the commitments of the ones withheld, and every
// root from the proofs, with nothing but SHA-256.
//
// proofs.json, one leaf and one earlier head a line:
//   {"format": "quillet proofs 1", "archive_id": "...",
//    "tree_head": {"tree_size": N, "root_hash": "...", "text": "@N:.../...", "taken_at": "..."},
//    "leaves": [
//     {"kind": "record", "id": 5, "leaf_index": 4,
//      "fields": [["<salt hex>", "<value hex>"], "<commitment hex>", ...],
//      "inclusion_path": ["...", ...]},
//     ...],
//    "earlier_heads": [
//     {"why": "download 3", "tree_size": 30, "root_hash": "...", "taken_at": "...",
//      "consistency_path": ["...", ...]},
//     ...]}
// A field opened is its salt and value; a field withheld is its commitment
// alone. Kinds are log.h's names: "record", "download", "ledger entry",
// "details change".
#pragma once

#include "archive/archive.h"
#include "disclose/package.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::disclose {

// A leaf the package carries, and which of its fields it opens (by number;
// every field when `withheld` is empty).
struct LeafShown {
    archive::LeafRef ref;
    std::vector<std::size_t> withheld;
};

struct EarlierHead {
    std::string why;  // "download 3", "upgrade", "checkpoint of station 'desk-7'"
    archive::TreeHead head;
    std::vector<crypto::Sha256Digest> path;  // consistency proof to the package's head
};

struct PackageProofs {
    archive::TreeHead head;  // the package's: the archive's log when it was made
    std::vector<archive::InclusionProof> leaves;
    std::vector<std::vector<std::size_t>> withheld;  // for each leaf
    std::vector<EarlierHead> earlier;
};

// The proofs of `shown` (each leaf once, in the order given) at the log as
// it stands, and from every earlier head: the archive's own (KnownTreeHeads)
// and `otherHeads` (the central archive's checkpoints, `why` each). A head
// the log does not extend refuses the package (DiscloseError::Contradicted):
// the archive was rewritten after that head was taken.
DiscloseStatus ProvePackage(archive::Archive& archive, const std::vector<LeafShown>& shown,
                            const std::vector<EarlierHead>& otherHeads, PackageProofs& out);

std::vector<std::uint8_t> ProofsJson(const PackageProofs& proofs);

}  // namespace quillet::disclose
