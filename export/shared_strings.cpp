/*
 * Gives each distinct text a number and later writes the texts out in number order. Intern probes
 * a hash table whose slots hold indices, not texts, and appends unknown texts to one buffer;
 * WriteSharedStringRecords walks the indices from 0 and does not use the hash. An index never
 * changes once handed out, so cells can keep it, but the records must be written after the last
 * text is in.
 */
#include "export/shared_strings.h"

#include "export/biff_records.h"
#include "export/whole_characters.h"

#include <algorithm>

namespace quillet {

std::uint64_t SharedStrings::Hash(std::u16string_view text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over code units
    for (char16_t c : text) {
        h ^= static_cast<std::uint64_t>(c);
        h *= 1099511628211ull;
    }
    // Slots are picked from the low bits, so high bits are mixed down into them.
    return h ^ (h >> 29);
}

void SharedStrings::Grow() {
    // Doubling from 1024 keeps the size a power of two, which the mask needs. Stored texts are
    // distinct, so refilling looks for a free slot without comparing.
    std::vector<std::uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t i = 0; i < Count(); ++i) {
        std::size_t s = Hash(At(i)) & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = i + 1;
    }
    slots_.swap(slots);
}

std::uint32_t SharedStrings::Intern(std::u16string_view text) {
    // Keeps the table at most half full, so probing always meets an empty slot: the 513th text
    // grows 1024 slots to 2048. This must come before the mask and slot are computed, since
    // growing moves the entries.
    if ((Count() + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = Hash(text) & mask;
    while (slots_[s] != 0) {
        if (At(slots_[s] - 1) == text) return slots_[s] - 1;
        s = (s + 1) & mask;
    }
    const auto index = static_cast<std::uint32_t>(Count());
    chars_.append(text);
    offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
    slots_[s] = index + 1;
    return index;
}

namespace {

// Writes records of at most kMaxRecordData data bytes, opening a CONTINUE
// record whenever the current one is full.
class ContinuedRecord {
public:
    ContinuedRecord(ByteWriter& w, std::uint16_t id) : w_(w) { Open(id); }
    ~ContinuedRecord() { Close(); }
    std::size_t Room() const { return kMaxRecordData - used_; }
    // Offset of the next byte from the start of the current record, header included.
    std::size_t OffsetInRecord() const { return kRecordHeaderSize + used_; }
    void Next() {
        Close();
        Open(biff::kContinue);
    }
    void Used(std::size_t n) { used_ += n; }

private:
    void Open(std::uint16_t id) {
        w_.U16(id);
        lengthAt_ = w_.Size();
        w_.U16(0);
        used_ = 0;
    }
    // The length is known only once the record ends, so Open writes zero and this patches it. The
    // count is right only if callers report each byte they write through Used.
    void Close() { w_.PatchU16(lengthAt_, static_cast<std::uint16_t>(used_)); }

    ByteWriter& w_;
    std::size_t lengthAt_ = 0;
    std::size_t used_ = 0;
};

struct Bucket {
    std::uint32_t streamPosition;
    std::uint16_t offsetInRecord;
};

}  // namespace

void WriteSharedStringRecords(ByteWriter& w, std::uint32_t streamOffset, const SharedStrings& strings,
                              std::uint32_t totalReferences) {
    const auto unique = static_cast<std::uint32_t>(strings.Count());
    // Excel's choice: at least 8 texts per bucket, at most 128 buckets.
    const std::uint32_t perBucket = std::max<std::uint32_t>(8, unique / 128 + 1);
    std::vector<Bucket> buckets;
    {
        ContinuedRecord rec(w, biff::kSst);
        w.U32(totalReferences);
        w.U32(unique);
        rec.Used(8);
        for (std::uint32_t i = 0; i < unique; ++i) {
            const std::u16string_view s = strings.At(i);
            // The header and the first character (both halves of a pair) stay together.
            std::size_t first = s.empty() ? 0 : (s.size() > 1 && IsHighSurrogate(s[0]) ? 4 : 2);
            if (rec.Room() < 3 + first) rec.Next();
            // Taken after the possible change of record, so the position is where the text's
            // header really lands.
            if (i % perBucket == 0)
                buckets.push_back({static_cast<std::uint32_t>(streamOffset + w.Size()),
                                   static_cast<std::uint16_t>(rec.OffsetInRecord())});
            w.U16(static_cast<std::uint16_t>(s.size()));
            w.U8(0x01);
            rec.Used(3);
            std::size_t done = 0;
            while (done < s.size()) {
                // Only whole 16-bit units are written: 7 bytes of room take 3 units and leave one
                // byte unused.
                std::size_t take = std::min(rec.Room() / 2, s.size() - done);
                // A pair that would straddle the edge moves on whole. take can drop to 0 here,
                // which opens a CONTINUE record below.
                if (take > 0 && done + take < s.size() && IsHighSurrogate(s[done + take - 1]) &&
                    IsLowSurrogate(s[done + take]))
                    --take;
                if (take == 0) {
                    rec.Next();
                    w.U8(0x01);  // the continued characters are 16-bit too
                    rec.Used(1);
                    continue;
                }
                w.Utf16(s.substr(done, take));
                rec.Used(2 * take);
                done += take;
            }
        }
    }
    w.U16(biff::kExtSst);
    // Each bucket takes 4 + 2 + 2 bytes. For 2,000 texts, perBucket is 16, which makes 125 buckets
    // and a length of 1,002.
    w.U16(static_cast<std::uint16_t>(2 + 8 * buckets.size()));
    w.U16(static_cast<std::uint16_t>(perBucket));
    for (const Bucket& b : buckets) {
        w.U32(b.streamPosition);
        w.U16(b.offsetInRecord);
        w.U16(0);
    }
}

}  // namespace quillet
