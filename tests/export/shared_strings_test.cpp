// The shared-text table and its SST/CONTINUE/EXTSST records. The records are
// read back here by the rules readers apply, so a split that a reader would
// take wrongly shows as a wrong text.
#include "export/biff_records.h"
#include "export/shared_strings.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using testing::Le16;
using testing::Le32;

TEST(SharedStrings, KeepsEachDistinctTextOnceInFirstSeenOrder) {
    SharedStrings s;
    EXPECT_EQ(s.Intern(u"b"), 0u);
    EXPECT_EQ(s.Intern(u"a"), 1u);
    EXPECT_EQ(s.Intern(u"b"), 0u);
    EXPECT_EQ(s.Intern(u"B"), 2u);  // case matters
    EXPECT_EQ(s.Intern(u""), 3u);
    // Enough texts to rehash several times.
    for (int i = 0; i < 5000; ++i) s.Intern(testing::U16(std::to_string(i)));
    EXPECT_EQ(s.Count(), 5004u);
    EXPECT_EQ(s.Intern(u"4999"), 5003u);
    EXPECT_EQ(s.At(2), u"B");
    EXPECT_EQ(s.At(1000 + 4), u"1000");
}

struct DecodedTable {
    std::uint32_t total = 0, unique = 0;
    std::vector<std::u16string> texts;
    std::vector<std::size_t> textPositions;  // stream position of each text's header
    std::vector<std::size_t> recordStarts;   // of the record holding each text's header
    std::vector<std::string> faults;
    std::uint16_t perBucket = 0;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> buckets;
};

// Reads SST + CONTINUE + EXTSST as a reader does, noting every rule broken.
DecodedTable Decode(const std::vector<std::uint8_t>& stream) {
    DecodedTable t;
    auto records = testing::WalkRecords(stream, 0, false);
    std::size_t r = 0, at = 0;  // record, offset in its data
    auto fault = [&](std::string f) { t.faults.push_back(std::move(f)); };
    if (records.empty() || records[0].id != biff::kSst) {
        fault("no SST record first");
        return t;
    }
    for (const auto& rec : records)
        if (rec.data.size() > kMaxRecordData) fault("record longer than 8224 bytes");
    t.total = Le32(records[0].data, 0);
    t.unique = Le32(records[0].data, 4);
    at = 8;
    auto nextRecord = [&]() -> bool {
        ++r;
        at = 0;
        if (r >= records.size() || records[r].id != biff::kContinue) {
            fault("text runs past the last CONTINUE");
            return false;
        }
        return true;
    };
    for (std::uint32_t i = 0; i < t.unique; ++i) {
        if (at == records[r].data.size() && !nextRecord()) return t;
        if (at + 3 > records[r].data.size()) fault("text header split");
        t.textPositions.push_back(records[r].position + 4 + at);
        t.recordStarts.push_back(records[r].position);
        const std::uint16_t cch = Le16(records[r].data, at);
        std::uint8_t flags = records[r].data[at + 2];
        at += 3;
        std::u16string text;
        while (text.size() < cch) {
            if (at == records[r].data.size()) {
                if (!nextRecord()) return t;
                flags = records[r].data[at++];
                if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) fault("surrogate pair split");
            }
            if (flags != 0x01) fault("characters not stored 16-bit");
            if (at + 2 > records[r].data.size()) {
                fault("character split across records");
                return t;
            }
            text.push_back(static_cast<char16_t>(Le16(records[r].data, at)));
            at += 2;
        }
        t.texts.push_back(std::move(text));
    }
    if (at != records[r].data.size()) fault("bytes left after the last text");
    if (r + 1 >= records.size() || records[r + 1].id != biff::kExtSst) {
        fault("no EXTSST after the table");
        return t;
    }
    const auto& ext = records[r + 1].data;
    t.perBucket = Le16(ext, 0);
    for (std::size_t b = 2; b + 8 <= ext.size(); b += 8) t.buckets.emplace_back(Le32(ext, b), Le16(ext, b + 4));
    return t;
}

struct SplitCase {
    const char* name;
    std::vector<std::u16string> texts;
};

std::vector<std::u16string> Repeat(std::u16string unit, std::size_t times, std::size_t count,
                                   std::u16string lead = u"") {
    std::vector<std::u16string> v;
    for (std::size_t i = 0; i < count; ++i) {
        std::u16string s = lead + testing::U16(std::to_string(i));
        for (std::size_t k = 0; k < times; ++k) s += unit;
        v.push_back(s);
    }
    return v;
}

class SharedStringSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SharedStringSplit, ReadsBackEveryTextWithEveryRuleKept) {
    SharedStrings s;
    for (const auto& text : GetParam().texts) s.Intern(text);
    // The table sits 100 bytes into the stream: EXTSST positions count from the stream's start.
    ByteWriter table;
    WriteSharedStringRecords(table, 100, s, 12345);

    DecodedTable t = Decode(table.Data());
    for (const auto& f : t.faults) ADD_FAILURE() << f;
    EXPECT_EQ(t.total, 12345u);
    ASSERT_EQ(t.unique, s.Count());
    ASSERT_EQ(t.texts.size(), s.Count());
    for (std::uint32_t i = 0; i < s.Count(); ++i) ASSERT_EQ(t.texts[i], s.At(i)) << "text " << i;

    // EXTSST: one bucket per perBucket texts, each pointing at its first text.
    EXPECT_GE(t.perBucket, 8);
    EXPECT_LE(t.buckets.size(), 128u);
    ASSERT_EQ(t.buckets.size(), (s.Count() + t.perBucket - 1) / t.perBucket);
    for (std::size_t b = 0; b < t.buckets.size(); ++b) {
        const std::size_t i = b * t.perBucket;
        EXPECT_EQ(t.buckets[b].first, 100 + t.textPositions[i]) << "bucket " << b;
        EXPECT_EQ(t.buckets[b].second, t.textPositions[i] - t.recordStarts[i]) << "bucket " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SharedStringSplit,
    ::testing::Values(
        SplitCase{"Empty", {}},
        SplitCase{"OneEmptyText", {u""}},
        // Many short texts: headers land at every possible place near a record's end.
        SplitCase{"ManyShortTexts", Repeat(u"x", 3, 20000)},
        // One text longer than a record: its characters go on in CONTINUE records.
        SplitCase{"TextLongerThanARecord", {std::u16string(20000, u'\u017C'), u"after"}},
        // Emoji are surrogate pairs; with odd and even lead-ins the record end
        // falls inside a pair for some of them.
        SplitCase{"SurrogatePairsAtRecordEnds", Repeat(u"\U0001F600", 700, 24)},
        SplitCase{"SurrogatePairsShifted", Repeat(u"\U0001F600", 699, 24, u"a")},
        SplitCase{"MixedScripts", Repeat(u"Zażółć gęślą jaźń Grüße 東京 \U0001F37A", 40, 500)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
