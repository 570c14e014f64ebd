// The package's proofs and proofs.json: see proofs.h.
#include "disclose/proofs.h"

#include "crypto/merkle.h"
#include "disclose/json_text.h"

#include <algorithm>
#include <set>

namespace quillet::disclose {
namespace {

// Proves a package's leaves against the archive's log and writes the result as JSON text.
// ProvePackage fixes the log's present tree head first and ties the rest to it: inclusion proofs
// for the leaves shown, then a consistency proof from each earlier head, stopping at the first
// failure. ProofsJson only formats that result and depends on leaves and withheld matching entry
// for entry.
DiscloseStatus FailureOfArchive(const archive::ArchiveStatus& s) { return {DiscloseError::Archive, s.message}; }

std::string HeadJson(const archive::TreeHead& h) {
    return "{\"tree_size\": " + std::to_string(h.size) + ", \"root_hash\": \"" + crypto::ToHex(h.root) +
           "\", \"text\": " + JsonString(archive::TreeHeadText(h)) + ", \"taken_at\": " + JsonString(h.at) + "}";
}

}  // namespace

DiscloseStatus ProvePackage(archive::Archive& archive, const std::vector<LeafShown>& shown,
                            const std::vector<EarlierHead>& otherHeads, PackageProofs& out) {
    // Drops what an earlier call left. After a failure out may be partly filled, so it is of use
    // only when the status is Ok.
    out = {};
    // Read once, and its size is passed to every later proof, so that all of them lead to this one
    // root.
    if (const archive::ArchiveStatus s = archive.TreeHeadNow(out.head); !s.Ok()) return FailureOfArchive(s);
    std::vector<archive::LeafRef> refs;
    std::set<std::pair<archive::LeafKind, std::int64_t>> seen;
    // The first showing of a leaf wins: if record 5 comes with field 2 withheld and again with
    // none, it is proved once and field 2 stays withheld. Filling refs and withheld together keeps
    // them in step.
    for (const LeafShown& l : shown)
        if (seen.emplace(l.ref.kind, l.ref.item).second) {
            refs.push_back(l.ref);
            out.withheld.push_back(l.withheld);
        }
    if (const archive::ArchiveStatus s = archive.ProveInclusions(refs, out.head.size, out.leaves); !s.Ok())
        return FailureOfArchive(s);

    std::vector<archive::KnownTreeHead> kept;
    if (const archive::ArchiveStatus s = archive.KnownTreeHeads(kept); !s.Ok()) return FailureOfArchive(s);
    std::vector<EarlierHead> heads;
    for (const archive::KnownTreeHead& k : kept) heads.push_back({k.why, k.head, {}});
    heads.insert(heads.end(), otherHeads.begin(), otherHeads.end());
    for (EarlierHead& h : heads) {
        // Checked before a proof is asked for, since consistency can only lead from a tree to one
        // at least as large: a head of 30 leaves against a log of 28 is refused here.
        if (h.head.size > out.head.size)
            return {DiscloseError::Contradicted, "the tree head of " + h.why + " (" + archive::TreeHeadText(h.head) +
                                                     ") names more leaves than the archive's log holds (" +
                                                     std::to_string(out.head.size) +
                                                     "): entries were removed from the archive since (run archive "
                                                     "verify)"};
        archive::ConsistencyProof proof;
        if (const archive::ArchiveStatus s = archive.ProveConsistency(h.head.size, out.head.size, proof); !s.Ok())
            return FailureOfArchive(s);
        // The proof must start from the root the head recorded, and its path must join that root
        // to the package's head.
        if (proof.firstRoot != h.head.root ||
            !crypto::VerifyConsistency(h.head.size, out.head.size, h.head.root, out.head.root, proof.path))
            return {DiscloseError::Contradicted, "the archive's log is not the one the tree head of " + h.why + " (" +
                                                     archive::TreeHeadText(h.head) +
                                                     ") saw: the file was rewritten since (run archive verify)"};
        h.path = std::move(proof.path);
        out.earlier.push_back(std::move(h));
    }
    // Smallest tree first; heads of equal size keep their order, the archive's own before those of
    // otherHeads.
    std::stable_sort(out.earlier.begin(), out.earlier.end(),
                     [](const EarlierHead& a, const EarlierHead& b) { return a.head.size < b.head.size; });
    return {};
}

std::vector<std::uint8_t> ProofsJson(const PackageProofs& p) {
    std::string text = "{\"format\": \"quillet proofs 1\",\n \"archive_id\": \"" +
                       archive::ArchiveIdText(p.head.archiveId) + "\",\n \"tree_head\": " + HeadJson(p.head) +
                       ",\n \"leaves\": [\n";
    for (std::size_t i = 0; i < p.leaves.size(); ++i) {
        const archive::InclusionProof& proof = p.leaves[i];
        const std::vector<std::size_t>& withheld = p.withheld[i];
        text += i ? ",\n  {" : "  {";
        text += "\"kind\": \"" + std::string(archive::LeafKindName(proof.leaf.kind)) + "\", \"id\": " +
                std::to_string(proof.leaf.item) + ", \"leaf_index\": " + std::to_string(proof.leaf.index) +
                ", \"fields\": [";
        // A field's number is its place in this list, so withheld ones keep their slot: with field
        // 1 of three withheld, the output is a pair, a lone commitment, a pair.
        for (std::size_t f = 0; f < proof.leaf.fields.size(); ++f) {
            const archive::LeafField& field = proof.leaf.fields[f];
            if (f) text += ", ";
            if (std::find(withheld.begin(), withheld.end(), f) != withheld.end())
                text += "\"" + crypto::ToHex(field.commitment) + "\"";
            else
                text += "[\"" + crypto::ToHex(field.salt) + "\", \"" + crypto::ToHex(field.value) + "\"]";
        }
        text += "], \"inclusion_path\": " + JsonHexList(proof.path) + "}";
    }
    text += "\n ],\n \"earlier_heads\": [\n";
    for (std::size_t i = 0; i < p.earlier.size(); ++i) {
        const EarlierHead& h = p.earlier[i];
        text += (i ? ",\n  {" : "  {") + std::string("\"why\": ") + JsonString(h.why) +
                ", \"tree_size\": " + std::to_string(h.head.size) + ", \"root_hash\": \"" + crypto::ToHex(h.head.root) +
                "\", \"taken_at\": " + JsonString(h.head.at) + ", \"consistency_path\": " + JsonHexList(h.path) + "}";
    }
    text += "\n ]}\n";
    return {text.begin(), text.end()};
}

}  // namespace quillet::disclose
