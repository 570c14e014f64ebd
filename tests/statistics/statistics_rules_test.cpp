// The statistics' own rules, without an archive: which readings read as
// numbers, how thresholds compare, which period a span of days is counted
// in, and the largest groups with "others".
#include "statistics/groups.h"
#include "statistics/readings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet::statistics {
namespace {

// Each row is read once, and value and unit are compared only where a number is expected.
TEST(StatisticsRules, ReadingsThatReadAsNumbers) {
    struct Case {
        const char16_t* text;
        bool number;
        double value;
        const char16_t* unit;
    };
    // Point and comma both serve as the decimal mark, and digits may be missing on one side of it
    // but not on both. A unit may contain digits, as in g/210L, but a second number before it, a
    // second mark, a sign or a "<" makes the reading no number.
    const Case cases[] = {
        {u"0.25 mg/L", true, 0.25, u"mg/L"},  {u"0,25mg/l", true, 0.25, u"mg/l"},  {u"  12  ", true, 12, u""},
        {u".5 \u2030", true, 0.5, u"\u2030"},  {u"1. g/210L", true, 1, u"g/210L"}, {u"0.000", true, 0, u""},
        {u"-0.01 mg/L", false, 0, u""},        {u"n/a", false, 0, u""},           {u"", false, 0, u""},
        {u"1.2.3", false, 0, u""},             {u"1,2.3", false, 0, u""},         {u"1 2 mg/L", false, 0, u""},
        {u".", false, 0, u""},                 {u"< 0.05", false, 0, u""},
    };
    for (const Case& c : cases) {
        // The trace narrows each char16_t to a char, so U+2030 shows up as its low byte 0x30, the
        // digit 0. This affects the failure message only.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const std::optional<Reading> r = ReadReading(c.text);
        ASSERT_EQ(r.has_value(), c.number);
        if (!r) continue;
        // Exact comparison works because values such as 0.25, 0.5 and 12 have exact binary forms.
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->unit, c.unit);
    }
}

TEST(StatisticsRules, ThresholdsCompareGreaterThanInTheirUnitOnly) {
    const Threshold t = *ParseThreshold(u" 0.25 mg/L ");
    EXPECT_EQ(t.text, u"0.25 mg/L");
    const Threshold anyUnit = *ParseThreshold(u"0,25");
    EXPECT_FALSE(ParseThreshold(u"high").has_value());
    struct Case {
        const char16_t* reading;
        bool aboveT, aboveAny;
    };
    // Units match without regard to case and are never converted: 0.3 per mille is not above 0.25
    // mg/L, and neither is a bare 0.3, yet both exceed the threshold that has no unit.
    const Case cases[] = {
        {u"0.25 mg/L", false, false},  // at the limit is not above it
        {u"0.251 mg/L", true, true},  {u"0,3 MG/L", true, true}, {u"0.3 \u2030", false, true},
        {u"0.3", false, true},        {u"0.2 mg/L", false, false},
    };
    for (const Case& c : cases) {
        const Reading r = *ReadReading(c.reading);
        // Copies four code units, so a reading needs at least three characters plus its
        // terminator, as "0.3" has.
        EXPECT_EQ(IsAbove(r, t), c.aboveT) << std::string(c.reading, c.reading + 4);
        EXPECT_EQ(IsAbove(r, anyUnit), c.aboveAny);
    }
}

TEST(StatisticsRules, PeriodsAndLargestGroups) {
    // Days are written as yyyymmdd and both ends count: 31 + 28 + 3 = 62.
    EXPECT_EQ(PeriodFor(20250101, 20250303), Grouping::Day);    // 62 days
    EXPECT_EQ(PeriodFor(20250101, 20250304), Grouping::Week);
    EXPECT_EQ(PeriodFor(20250101, 20251007), Grouping::Week);   // 280 days
    EXPECT_EQ(PeriodFor(20250101, 20251008), Grouping::Month);

    std::vector<GroupCounts> rows = {{u"b", 5, {5, 0, 0}, {1}}, {u"a", 5, {4, 0, 1}, {2}}, {u"c", 9, {0, 9, 0}, {0}},
                                     {u"d", 1, {0, 0, 1}, {1}}};
    // c leads with 9 and a takes the second place. The rest, b and d, are added up field by field:
    // 5 + 1 = 6, {5,0,0} + {0,0,1} = {5,0,1}, {1} + {1} = {2}.
    const std::vector<GroupCounts> top = LargestGroups(rows, 2, u"others");
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].group, u"c");
    EXPECT_EQ(top[1].group, u"a");  // a tie goes by name
    EXPECT_EQ(top[2], (GroupCounts{u"others", 6, {5, 0, 1}, {2}}));
    EXPECT_EQ(LargestGroups(rows, 4, u"others").size(), 4u);  // nothing left for "others"
}

}  // namespace
}  // namespace quillet::statistics
