// log.h - the archive's transparency log: a Merkle tree over everything the
// file holds, beside the hash chains (chain.h), whose tree heads a person
// or a server keeps and whose proofs a court checks without the file.
//
// Why a second structure. The records' chain proves a file's history to
// whoever holds the whole file: a record is tied to a head only through
// every frame between them. The log is RFC 9162's tree (crypto/merkle.h):
// an inclusion proof ties one entry to a tree head in some twenty hashes,
// and a consistency proof ties an earlier head (a receipt, a checkpoint) to
// a later one, without showing a single other entry. A disclosure package
// carries such proofs (disclose/package.h).
//
// The entries (leaves), in the order the file took them in, one each for
//   - every record (kind 1), when it is archived;
//   - every download (kind 2), when it ends: its row as it stands then;
//   - every ledger entry (kind 3), when it is added;
//   - every change of a subject's details (kind 4), when it is saved.
// A download that never ended (the program was killed) has no leaf; its
// records do.
//
// The leaf. Each entry commits to its fields one by one, each with a salt of
// its own, so that a field can be shown (with its salt) while the others
// stay hidden, and a hidden field cannot be found by hashing likely values:
//   salt(i)        = HMAC-SHA256(secret, "quillet salt" || kind (1 byte)
//                                 || item id (8 bytes LE) || i (1 byte))
//   commitment(i)  = SHA-256(salt(i) || value(i))
//   leaf           = kind (1 byte) || item id (8 bytes, little-endian)
//                    || n (1 byte, the number of fields)
//                    || commitment(0) || ... || commitment(n-1)
//   leaf hash      = SHA-256(0x00 || leaf)                  (RFC 9162)
// The secret is 32 random bytes made with the log and kept in the file (the
// table log_secret): it guards only the salts, so it is as private as the
// records themselves, and no salt needs storing. The item id is the row's id:
// the record's, the download's, the ledger entry's, the details change's.
// In the values, integers are 8 bytes little-endian (a missing one 8 bytes
// 0xFF), texts their UTF-8 bytes, frame fields the frame's own bytes:
//   record (kind 1), 12 fields:
//     0 instrument identifier   frame bytes 5-12
//     1 record number           frame bytes 13-15
//     2 date                    frame bytes 16-21
//     3 time                    frame bytes 22-25
//     4 test mode               frame byte 38
//     5 alcohol reading         frame bytes 39-52
//     6 licence                 frame bytes 191-209
//     7 officer                 frame bytes 210-268
//     8 the frame's other bytes frame bytes 0-4, 26-37 and 53-190, in order
//     9 archived at             text (UTC, ISO 8601, as stored)
//    10 download id             integer
//    11 its place among the records of its instrument (the frames'
//       identifier) in the log, from 1: integer
//   (fields 0 to 8 together are the whole frame: shown all, they give the
//   frame back and its SHA-256; field 11 makes a record left out of a run of
//   an instrument's records show, as a place that is missing);
//   download (kind 2), 12 fields: 0 started at, 1 ended at, 2 port,
//     3 instrument (texts), 4 how it ended (DownloadEnd), 5 records received,
//     6 records new, 7 lowest and 8 highest record number that came
//     (integers), 9 the record numbers it left missing that were not
//     before ("000043,000045-000049", empty for none; DownloadReceipt's
//     newGaps), 10 its chain head: record id (8 bytes) || chain value
//     (32 bytes), or 8 bytes 0xFF || 32 zero bytes for none, 11 the records
//     of its instrument in the log before it (integer: so the last place a
//     receipt's download vouches for);
//   ledger entry (kind 3), 2 fields: 0 the entry's canonical bytes
//     (LedgerEntryBytes, chain.h: its layout's tag and every field it
//     stores, as the ledger's chain hashes them), so a new kind or layout
//     of entry needs no new leaf; 1 its place among the entries of its
//     instrument (an operator's entry: among its officer's), from 1
//     (integer);
//   details change (kind 4), 7 fields: 0 record id, 1 field (0 name,
//     1 address, 2 place, 3 plate, 4 department) (integers), 2 changed at,
//     3 changed by, 4 old value, 5 new value (texts), 6 its place among the
//     changes of its record, from 1 (integer).
//
// The tree is not stored whole. A record's leaf follows from its row and the
// secret; the other leaves are named in log_leaf (index, kind, item id); the
// root of every complete aligned subtree of 256 leaves and more (each tile
// of 256 leaves, each pair of those, and so on) is kept in log_node. A proof
// or a root recomputes at most one tile's leaves and reads the rest from
// log_node: the log costs a file well under a byte a record.
//
// A tree head is (archive id, size, root) and the time it was taken. Every
// download's end keeps one (log_head, and the download's tree_size): its
// receipt. Text forms (TreeHeadText, TreeHeadShortText):
//   @1042:<64 hex digits of the root>/<32 hex digits of the archive id>
//   @1042:9f86d081884c7d65                 (the first 16 digits, for paper)
// An old head "#N:HEX" (heads.h) names a point of the chain and keeps
// working where it did.
//
// What a tree head proves, and not: that the file whose log gives that root
// at that size holds the same entries in the same order as the file the head
// was taken from, whatever was added after. Like the chain, the log has no
// key: whoever can write the file can build another log. A head kept where
// that person cannot change it (a receipt on paper, a central checkpoint)
// is what shows it: a rewritten log no longer gives the kept head's root.
//
// Archive's calls (archive.h; log_calls.cpp) answer for the log: TreeHeadNow,
// TreeHeadAt, KnownTreeHeads, LogLeafOf, ProveInclusion(s), ProveConsistency;
// Verify checks the whole log (chain.h, check 12) on its walk over the
// records, tree heads taken before (VerifyOptions::treeHeads) held against
// it. The leaves are made in log_leaves.cpp, the storage, the check and the
// upgrade that gives an older file its log (schema step 6) are
// log_store.cpp, and log_batches.cpp hashes a whole walk's record leaves on
// threads of their own.
#pragma once

#include "archive/heads.h"
#include "crypto/sha256.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

enum class LeafKind : std::uint8_t { Record = 1, Download = 2, LedgerEntry = 3, DetailsChange = 4 };

// "record", "download", "ledger entry", "details change".
const char* LeafKindName(LeafKind kind);

inline constexpr std::size_t kRecordLeafFields = 12;
inline constexpr std::size_t kDownloadLeafFields = 12;
inline constexpr std::size_t kLedgerLeafFields = 2;
inline constexpr std::size_t kDetailsLeafFields = 7;
// The record fields by their number in the leaf.
enum RecordLeafField : std::size_t {
    kLeafInstrument = 0, kLeafNumber, kLeafDate, kLeafTime, kLeafMode, kLeafAlcohol, kLeafLicence, kLeafOfficer,
    kLeafOtherBytes, kLeafArchivedAt, kLeafDownload, kLeafPlace
};

// One field of a leaf: its value, salt and commitment.
struct LeafField {
    std::vector<std::uint8_t> value;
    crypto::Sha256Digest salt{};
    crypto::Sha256Digest commitment{};
};

// One entry of the log, whole.
struct LogLeaf {
    LeafKind kind = LeafKind::Record;
    std::int64_t item = 0;     // the row's id
    std::uint64_t index = 0;   // its place in the log, from 0
    std::vector<LeafField> fields;
    std::vector<std::uint8_t> bytes;  // the leaf as laid out above
    crypto::Sha256Digest hash{};      // SHA-256(0x00 || bytes)
};

// A head the file keeps (log_head): a download's receipt, the upgrade's.
struct KnownTreeHead {
    TreeHead head;
    std::string why;  // "download 12", "upgrade"
};

// A leaf as a caller names it: a record by its id, a row by its id.
struct LeafRef {
    LeafKind kind = LeafKind::Record;
    std::int64_t item = 0;
};

// RFC 9162's inclusion proof of one leaf in the tree of `treeSize` leaves.
struct InclusionProof {
    LogLeaf leaf;
    std::uint64_t treeSize = 0;
    crypto::Sha256Digest root{};
    std::vector<crypto::Sha256Digest> path;
};

// RFC 9162's consistency proof from the tree of `first` leaves to that of
// `second`.
struct ConsistencyProof {
    std::uint64_t first = 0, second = 0;
    crypto::Sha256Digest firstRoot{}, secondRoot{};
    std::vector<crypto::Sha256Digest> path;
};

// The proofs as JSON, with RFC 9162's field names (leaf_index, tree_size,
// inclusion_path; tree_size_1, tree_size_2, consistency_path) and hex for
// every hash; `archiveId` names the log.
std::string InclusionProofJson(const ArchiveId& archiveId, const InclusionProof& proof);
std::string ConsistencyProofJson(const ArchiveId& archiveId, const ConsistencyProof& proof);

}  // namespace quillet::archive
