// The log's leaves, their values and salts, and the texts of tree heads and
// proofs (see log.h, which lays every byte out).
#include "archive/log_impl.h"

#include "archive/chain.h"
#include "crypto/sha256_stream.h"

#include <cstdio>

namespace quillet::archive {
namespace {

// The tag opens the message behind each salt. A change to one character changes the salts, and
// with them the commitments, leaf hashes and roots, so the subtrees and heads a file already keeps
// would no longer match.
constexpr std::string_view kSaltTag = "quillet salt";

// Eight bytes, least significant first, whatever the machine's own order: 258 becomes 02 01 and
// six zero bytes. The shift works on the unsigned value, so -1 gives eight 0xFF bytes.
void PutInt(std::vector<std::uint8_t>& out, std::int64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
}

std::vector<std::uint8_t> IntValue(std::int64_t v) {
    std::vector<std::uint8_t> out;
    PutInt(out, v);
    return out;
}

// An absent number still gives an eight-byte value, the bytes IntValue(-1) has, so the field stays
// in the leaf and the fields after it keep their numbers.
std::vector<std::uint8_t> MaybeIntValue(const std::optional<std::int64_t>& v) {
    return v ? IntValue(*v) : std::vector<std::uint8_t>(8, 0xFF);
}

std::vector<std::uint8_t> TextValue(std::string_view t) { return {t.begin(), t.end()}; }

// Frame bytes [from, from + n).
std::vector<std::uint8_t> FrameBytes(std::span<const std::uint8_t, FRAME_SIZE> frame, std::size_t from, std::size_t n) {
    return {frame.begin() + static_cast<std::ptrdiff_t>(from), frame.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// The frame's fields as byte ranges (frame.h), in leaf order; the other
// bytes are the three gaps between them.
struct ByteRange {
    std::size_t from, n;
};
// The order fixes field numbers 0 to 7, which go into the salts. With kOtherBytes the ranges cover
// bytes 0 to 268 once each: the range at 22 ends at 26, the next field begins at 38, and {26, 12}
// fills the gap. A change to either table must keep that, or a byte would be committed twice or
// not at all.
constexpr ByteRange kFrameFields[] = {{5, 8}, {13, 3}, {16, 6}, {22, 4}, {38, 1}, {39, 14}, {191, 19}, {210, 59}};
constexpr ByteRange kOtherBytes[] = {{0, 5}, {26, 12}, {53, 138}};
static_assert(std::size(kFrameFields) == kLeafOtherBytes, "the frame's fields come first in a record's leaf");

// The salt message: the tag, the kind, the item and the field.
std::array<std::uint8_t, kSaltTag.size() + 10> SaltMessage(LeafKind kind, std::int64_t item, std::size_t field) {
    std::array<std::uint8_t, kSaltTag.size() + 10> m{};
    std::copy(kSaltTag.begin(), kSaltTag.end(), m.begin());
    // The tag is 12 bytes, so the kind stands at byte 12, the item at 13 to 20 and the field at
    // 21. With fixed places, two different fields cannot share a message while field numbers fit
    // in one byte.
    m[kSaltTag.size()] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 8; ++i)
        m[kSaltTag.size() + 1 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(item) >> (8 * i));
    m[kSaltTag.size() + 9] = static_cast<std::uint8_t>(field);
    return m;
}

// The leaf's first bytes: kind, item, field count.
std::array<std::uint8_t, 10> LeafStart(LeafKind kind, std::int64_t item, std::size_t fields) {
    std::array<std::uint8_t, 10> s{};
    s[0] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 8; ++i)
        s[1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(item) >> (8 * i));
    // One byte holds the count, so a leaf can have at most 255 fields.
    s[9] = static_cast<std::uint8_t>(fields);
    return s;
}

std::string HexText(std::span<const std::uint8_t> bytes) { return crypto::ToHex(bytes); }

std::string JsonPath(const std::vector<crypto::Sha256Digest>& path) {
    std::string out = "[";
    for (std::size_t i = 0; i < path.size(); ++i) out += (i ? ", \"" : "\"") + HexText(path[i]) + "\"";
    return out + "]";
}

}  // namespace

const char* LeafKindName(LeafKind kind) {
    switch (kind) {
        case LeafKind::Record: return "record";
        case LeafKind::Download: return "download";
        case LeafKind::LedgerEntry: return "ledger entry";
        case LeafKind::DetailsChange: return "details change";
    }
    return "unknown";
}

// Gaps {3, 3} and {10, 12} give "000003,000010-000012", and no gaps give an empty text. Numbers
// are padded to six digits but longer ones are not cut. The text is stored with the download and
// becomes a field of its leaf, so its form must stay the same.
std::string GapsText(const std::vector<ledger::NumberRange>& gaps) {
    std::string out;
    char number[32];
    for (const ledger::NumberRange& g : gaps) {
        if (!out.empty()) out += ',';
        std::snprintf(number, sizeof number, "%06lld", static_cast<long long>(g.first));
        out += number;
        if (g.last != g.first) {
            std::snprintf(number, sizeof number, "-%06lld", static_cast<long long>(g.last));
            out += number;
        }
    }
    return out;
}

// Fields 0 to 7 are the frame's ranges, 8 the joined gaps, 9 to 11 the time, download and place.
// RecordHash hashes the same twelve without building them: a change to order or content must be
// made in both, or a leaf shown whole would not have the hash the tree was built with.
std::vector<std::vector<std::uint8_t>> RecordLeafValues(std::span<const std::uint8_t, FRAME_SIZE> frame,
                                                        std::string_view archivedAt, std::int64_t downloadId,
                                                        std::int64_t place) {
    std::vector<std::vector<std::uint8_t>> values;
    values.reserve(kRecordLeafFields);
    for (const ByteRange& r : kFrameFields) values.push_back(FrameBytes(frame, r.from, r.n));
    std::vector<std::uint8_t> other;
    for (const ByteRange& r : kOtherBytes) {
        const auto piece = FrameBytes(frame, r.from, r.n);
        other.insert(other.end(), piece.begin(), piece.end());
    }
    values.push_back(std::move(other));
    values.push_back(TextValue(archivedAt));
    values.push_back(IntValue(downloadId));
    values.push_back(IntValue(place));
    return values;
}

std::vector<std::vector<std::uint8_t>> DownloadLeafValues(const DownloadLeafFacts& d) {
    std::vector<std::uint8_t> head;
    if (d.head) {
        PutInt(head, d.head->recordId);
        head.insert(head.end(), d.head->chain.begin(), d.head->chain.end());
    } else {
        // No chain head is written as an id of eight 0xFF bytes and a zero digest, so the field is
        // as long as one with a head.
        head.assign(8, 0xFF);
        head.resize(8 + crypto::kSha256Size, 0);
    }
    // A value's position here is its field number, used for its salt and its place in the leaf.
    // Reordering or inserting values changes the hash of each download leaf already logged.
    return {TextValue(d.startedAt), TextValue(d.endedAt),   TextValue(d.port),
            TextValue(d.instrument), IntValue(d.endedHow),  IntValue(d.received),
            IntValue(d.added),       MaybeIntValue(d.firstNumber), MaybeIntValue(d.lastNumber),
            TextValue(d.newGaps),    std::move(head),         IntValue(d.instrumentRecords)};
}

std::vector<std::vector<std::uint8_t>> DetailsLeafValues(const DetailsLeafFacts& c) {
    return {IntValue(c.recordId),    IntValue(c.field),       TextValue(c.changedAt),
            TextValue(c.changedBy),  TextValue(c.oldValue),   TextValue(c.newValue),
            IntValue(c.place)};
}

std::vector<std::vector<std::uint8_t>> LedgerLeafValues(const ledger::LedgerEntry& e, std::int64_t place) {
    return {LedgerEntryBytes(e), IntValue(place)};
}

LeafMaker::LeafMaker(const LogSecret& secret) : m_mac(secret) {}

// Salts are worked out from the secret whenever they are needed, so the same secret, kind, item
// and field give the same salt again and the leaf can be rebuilt for a check.
crypto::Sha256Digest LeafMaker::Salt(LeafKind kind, std::int64_t item, std::size_t field) const {
    return m_mac.Mac(SaltMessage(kind, item, field));
}

// The leaf is its ten-byte start followed by one commitment per value, so twelve values give 10 +
// 12 * 32 = 394 bytes. The values themselves stay in the fields and do not enter the bytes.
LogLeaf LeafMaker::Make(LeafKind kind, std::int64_t item, std::vector<std::vector<std::uint8_t>> values) const {
    LogLeaf leaf;
    leaf.kind = kind;
    leaf.item = item;
    const auto start = LeafStart(kind, item, values.size());
    leaf.bytes.assign(start.begin(), start.end());
    for (std::size_t i = 0; i < values.size(); ++i) {
        LeafField f;
        f.value = std::move(values[i]);
        f.salt = Salt(kind, item, i);
        crypto::Sha256Stream s;
        // The salt goes first and has a fixed length, so the border between it and a value of any
        // length is clear.
        s.Update(f.salt);
        s.Update(f.value);
        f.commitment = s.Finish();
        leaf.bytes.insert(leaf.bytes.end(), f.commitment.begin(), f.commitment.end());
        leaf.fields.push_back(std::move(f));
    }
    leaf.hash = crypto::LeafHash(leaf.bytes);
    return leaf;
}

// Gives the hash Make would give for RecordLeafValues, but streams the commitments straight into
// the leaf's hash instead of keeping values, salts and leaf bytes. The prefix is put in by hand
// here, where Make leaves that to LeafHash.
crypto::Sha256Digest LeafMaker::RecordHash(std::int64_t id, std::span<const std::uint8_t, FRAME_SIZE> frame,
                                           std::string_view archivedAt, std::int64_t downloadId,
                                           std::int64_t place) const {
    crypto::Sha256Stream leaf;
    leaf.Update(crypto::kMerkleLeafPrefix);
    leaf.Update(LeafStart(LeafKind::Record, id, kRecordLeafFields));
    auto commit = [&](std::size_t field, std::initializer_list<std::span<const std::uint8_t>> parts) {
        crypto::Sha256Stream s;
        s.Update(Salt(LeafKind::Record, id, field));
        for (const auto& p : parts) s.Update(p);
        leaf.Update(s.Finish());
    };
    std::size_t field = 0;
    for (const ByteRange& r : kFrameFields) commit(field++, {frame.subspan(r.from, r.n)});
    // Feeding the three gaps one after another gives the digest of their joined bytes, so no copy
    // is needed.
    commit(field++, {frame.subspan(kOtherBytes[0].from, kOtherBytes[0].n),
                     frame.subspan(kOtherBytes[1].from, kOtherBytes[1].n),
                     frame.subspan(kOtherBytes[2].from, kOtherBytes[2].n)});
    commit(field++, {{reinterpret_cast<const std::uint8_t*>(archivedAt.data()), archivedAt.size()}});
    // The named vectors keep the bytes alive while commit reads them through spans.
    const auto download = IntValue(downloadId), ordinal = IntValue(place);
    commit(field++, {download});
    commit(field++, {ordinal});
    return leaf.Finish();
}

// ---------------------------------------------------------------------------
// Tree heads as text, proofs as JSON

std::string InclusionProofJson(const ArchiveId& archiveId, const InclusionProof& p) {
    // The proof carries the leaf's bytes and commitments but neither values nor salts, so the
    // commitments can be compared without showing what they stand for.
    const TreeHead head{archiveId, p.treeSize, p.root, {}};
    std::string fields = "[";
    for (std::size_t i = 0; i < p.leaf.fields.size(); ++i)
        fields += (i ? ", \"" : "\"") + HexText(p.leaf.fields[i].commitment) + "\"";
    fields += "]";
    return "{\n  \"archive_id\": \"" + ArchiveIdText(archiveId) + "\",\n  \"tree_head\": \"" + TreeHeadText(head) +
           "\",\n  \"kind\": \"" + LeafKindName(p.leaf.kind) + "\",\n  \"id\": " + std::to_string(p.leaf.item) +
           ",\n  \"leaf_index\": " + std::to_string(p.leaf.index) + ",\n  \"tree_size\": " +
           std::to_string(p.treeSize) + ",\n  \"leaf\": \"" + HexText(p.leaf.bytes) + "\",\n  \"leaf_hash\": \"" +
           HexText(p.leaf.hash) + "\",\n  \"commitments\": " + fields + ",\n  \"inclusion_path\": " +
           JsonPath(p.path) + ",\n  \"root_hash\": \"" + HexText(p.root) + "\"\n}\n";
}

// Both heads are given as text and again as plain size and hash, from the same members of the
// proof, so the two forms agree. Nothing is escaped for JSON here, so a field added must not bring
// quotes or line breaks of its own.
std::string ConsistencyProofJson(const ArchiveId& archiveId, const ConsistencyProof& p) {
    const TreeHead first{archiveId, p.first, p.firstRoot, {}}, second{archiveId, p.second, p.secondRoot, {}};
    return "{\n  \"archive_id\": \"" + ArchiveIdText(archiveId) + "\",\n  \"first_tree_head\": \"" +
           TreeHeadText(first) + "\",\n  \"second_tree_head\": \"" + TreeHeadText(second) +
           "\",\n  \"tree_size_1\": " + std::to_string(p.first) + ",\n  \"tree_size_2\": " +
           std::to_string(p.second) + ",\n  \"first_hash\": \"" + HexText(p.firstRoot) + "\",\n  \"second_hash\": \"" +
           HexText(p.secondRoot) + "\",\n  \"consistency_path\": " + JsonPath(p.path) + "\n}\n";
}

}  // namespace quillet::archive
