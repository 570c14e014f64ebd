// The chain values of records, downloads, details changes and ledger
// entries, and FrameMismatch: see chain.h (verify.cpp checks them).
#include "archive/chain.h"

#include "archive/archive_impl.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <array>

namespace quillet::archive {
namespace {

// The bytes of one row of the downloads', the details or the ledger's
// chain, as chain.h lays them out.
class ChainInput {
public:
    ChainInput() = default;
    // The tag goes in as a text, so its length precedes it: "quillet ledger" contributes the
    // eight-byte length 14 and then its 14 bytes. Rows of different chains therefore differ from
    // the first bytes on, even when their fields are equal.
    explicit ChainInput(std::string_view tag) { Text(tag); }
    // The cast to unsigned makes the shift well defined for negative values, and taking bytes by
    // shifting gives the same order on any processor. 258 becomes 02 01 00 00 00 00 00 00.
    ChainInput& Int(std::int64_t v) {
        for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        return *this;
    }
    ChainInput& MaybeInt(const std::optional<std::int64_t>& v) {
        if (v) return Int(*v);
        m_bytes.insert(m_bytes.end(), 8, 0xFF);
        return *this;
    }
    // The length in front keeps neighbouring texts apart: "ab" then "c" and "a" then "bc" would
    // otherwise append the same bytes. An empty text still leaves its eight zero bytes.
    ChainInput& Text(std::string_view t) {
        Int(static_cast<std::int64_t>(t.size()));
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        return *this;
    }
    // No length is written, since a digest has a fixed size; that is also why a missing one must
    // be replaced by zeros and not left out.
    ChainInput& Digest(const crypto::Sha256Digest& d) {
        m_bytes.insert(m_bytes.end(), d.begin(), d.end());
        return *this;
    }
    ChainInput& Bytes(std::span<const std::uint8_t> b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    crypto::Sha256Digest Hash() const { return crypto::Sha256(m_bytes); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

// Converts the identifier and leaves the hashing to ChainValueOfUtf8, so both forms give one value
// for the same record.
crypto::Sha256Digest ChainValue(const crypto::Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
                        std::u16string_view instrument, std::string_view archivedAt, std::int64_t downloadId) {
    return ChainValueOfUtf8(previous, frame, ToUtf8(instrument), archivedAt, downloadId);
}

crypto::Sha256Digest ChainValueOfUtf8(const crypto::Sha256Digest& previous,
                                      std::span<const std::uint8_t, FRAME_SIZE> frame, std::string_view id,
                                      std::string_view archivedAt, std::int64_t downloadId) {
    // The same little-endian layout as ChainInput::Int, written out here because this chain uses
    // no tag and no length prefixes. Download 300 becomes 2C 01 and six zero bytes.
    std::array<std::uint8_t, 8> download{};
    for (std::size_t i = 0; i < download.size(); ++i)
        download[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(downloadId) >> (8 * i));
    // Ends each of the two texts of varying length, so that bytes cannot move from the identifier
    // to the archived-at text without changing the hash. The other parts have fixed sizes and need
    // no mark.
    static constexpr std::uint8_t kZero[1] = {0};
    // The order of the parts is the stored format: changing it would make existing chain values
    // fail. The parts are views, so the frame and texts are hashed without being joined in a
    // buffer first.
    const std::span<const std::uint8_t> parts[] = {
        previous,
        frame,
        {reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
        kZero,
        {reinterpret_cast<const std::uint8_t*>(archivedAt.data()), archivedAt.size()},
        kZero,
        download,
    };
    return crypto::Sha256(std::span<const std::span<const std::uint8_t>>(parts));
}

// Takes nothing that a running download updates, so later batches and the end leave this value,
// and the next row's link to it, as they were.
crypto::Sha256Digest DownloadChainValue(const crypto::Sha256Digest& previous, const DownloadRowFacts& row) {
    return ChainInput("quillet download")
        .Digest(previous)
        .Int(row.id)
        .Text(row.startedAt)
        .Text(row.port)
        .Text(row.instrument)
        .Hash();
}

// Starts from the row's own chain value, which already covers the id, start, port and instrument;
// only what can still change is added here.
crypto::Sha256Digest DownloadSeal(const crypto::Sha256Digest& chain, const DownloadRowFacts& row) {
    ChainInput in("quillet download seal");
    in.Digest(chain).Text(row.endedAt).Int(row.endedHow).Int(row.received).Int(row.added);
    in.MaybeInt(row.firstNumber).MaybeInt(row.lastNumber);
    // Both branches append 40 bytes, 8 for the id and 32 for the chain value, so the head time
    // that follows starts at the same offset with or without a head.
    if (row.head) in.Int(row.head->recordId).Digest(row.head->chain);
    else in.MaybeInt(std::nullopt).Digest({});
    return in.Text(row.headAt).Hash();
}

crypto::Sha256Digest DetailsChainValue(const crypto::Sha256Digest& previous, const DetailsChangeFacts& c) {
    return ChainInput("quillet details")
        .Digest(previous)
        .Int(c.id)
        .Int(c.recordId)
        .Text(c.changedAt)
        .Text(c.changedBy)
        .Int(c.field)
        .Text(c.oldValue)
        .Text(c.newValue)
        .Hash();
}

namespace {

// Widens the day to what MaybeInt takes, keeping "none" as none instead of turning it into day 0.
std::optional<std::int64_t> MaybeDay(const std::optional<std::int32_t>& day) {
    return day ? std::optional<std::int64_t>(*day) : std::nullopt;
}

// An entry's own fields in the order chain.h lists them, after its
// layout's tag and the previous entry's chain value.
void EntryFields(ChainInput& in, const ledger::LedgerEntry& e) {
    in.Int(e.id).Text(ToUtf8(e.instrument)).Int(static_cast<std::int64_t>(e.kind));
    in.MaybeInt(e.supersedes).Int(e.date).MaybeInt(MaybeDay(e.until));
    in.Int(static_cast<std::int64_t>(e.check)).Text(ToUtf8(e.certificate)).Text(ToUtf8(e.party));
    in.Text(ToUtf8(e.result)).Text(ToUtf8(e.reference)).MaybeInt(MaybeDay(e.referenceExpiry));
    in.Text(ToUtf8(e.notes)).Digest(e.scanSha.value_or(crypto::Sha256Digest{})).Text(ToUtf8(e.scanName));
    in.Text(e.enteredAt).Text(ToUtf8(e.enteredBy));
    // Entries of the first layout must stop here: appending even empty later fields would change
    // the hashes they were stored with.
    if (e.layout == ledger::kFirstLayout) return;
    in.Int(static_cast<std::int64_t>(e.standardKind)).Text(e.target).Text(ToUtf8(e.unit)).Text(e.tolerance);
    in.MaybeInt(e.usesAllowed).Text(e.found).Text(ToUtf8(e.officer)).Int(static_cast<std::int64_t>(e.operatorEvent));
    in.Text(ToUtf8(e.model)).Text(ToUtf8(e.serial)).Text(ToUtf8(e.firmware)).Text(ToUtf8(e.location));
    in.MaybeInt(MaybeDay(e.inServiceSince));
}

// Tests the layout just as EntryFields does. The two must change together, or an entry would carry
// the tag of one layout and the fields of the other.
const char* LayoutTag(int layout) { return layout == ledger::kFirstLayout ? "quillet ledger" : "quillet ledger 2"; }

}  // namespace

crypto::Sha256Digest LedgerChainValue(const crypto::Sha256Digest& previous, const ledger::LedgerEntry& e) {
    ChainInput in(LayoutTag(e.layout));
    in.Digest(previous);
    EntryFields(in, e);
    return in.Hash();
}

std::vector<std::uint8_t> LedgerEntryBytes(const ledger::LedgerEntry& e) {
    ChainInput in(LayoutTag(e.layout));
    EntryFields(in, e);
    return in.Bytes();
}

std::string FrameMismatch(const ArchivedRecord& record) {
    // The checks run from the whole to the parts and the first failure is returned, so the frame
    // is known to be the one that was hashed before its decoded fields are used to judge the
    // stored ones.
    if (!IsFrameMagic(record.frame)) return "the stored frame is not a whole frame";
    if (record.frameSha != crypto::Sha256(record.frame)) return "the frame does not match its SHA-256";
    const StoredFields d = DecodeStoredFields(record.frame);
    if (ToUtf8(record.instrument) != d.identifier) return "the instrument identifier does not match the frame";
    if (record.recordNumber != d.number) return "the record number does not match the frame";
    if (ToUtf8(record.date) != d.date) return "the date does not match the frame";
    if (ToUtf8(record.time) != d.time) return "the time does not match the frame";
    // Compares optionals: two missing keys match, while a key present on one side alone is a
    // mismatch.
    if (record.dateKey != d.dateKey) return "the date key does not match the frame";
    if (record.mode != d.mode) return "the test mode does not match the frame";
    if (ToUtf8(record.alcohol) != d.alcohol) return "the alcohol reading does not match the frame";
    if (ToUtf8(record.license) != d.license) return "the licence does not match the frame";
    if (ToUtf8(record.officer) != d.officer) return "the officer does not match the frame";
    return {};
}

}  // namespace quillet::archive
